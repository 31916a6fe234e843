#include "app/shell/command_bridge.h"

#include <cstring>
#include <exception>
#include <utility>

#include "app/commands/dispatcher.h"
#include "app/commands/request_reader.h"
#include "app/shell/bridge_script.h"
#include "app/shell/dialogs.h"
#include "app/shell/gtk_thread.h"
#include "app/shell/permissions.h"
#include "app/shell/test_trace.h"

namespace veilmark::shell {

using app::Json;
using Answer = std::expected<Json, std::string>;

namespace {

constexpr const char* kHandlerName = "veilmark";
constexpr const char* kDeliver = "window.__VEILMARK__.__deliver(name, payload);";
constexpr const char* kForeignSender = "Request from outside the application";
constexpr const char* kAbandoned = "The request was abandoned";

// JSON text for the page. Error texts and paths may hold bytes that are not UTF-8; they are
// replaced rather than allowed to fail the answer.
std::string json_text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Text handed to the engine as a string value must be UTF-8.
std::string utf8_text(const std::string& text) {
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
    char* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out(valid);
    g_free(valid);
    return out;
}

}  // namespace

// The page's promise for one request. Answered once, on the GTK thread; a request dropped
// unanswered (the application closing, a dialog destroyed with its window) is rejected rather
// than left pending.
class PendingReply {
  public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)),
          context_(JSC_CONTEXT(g_object_ref(context))) {}

    ~PendingReply() {
        if (reply_ != nullptr) settle(std::unexpected(kAbandoned));
        g_object_unref(context_);
    }

    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    void settle(const Answer& answer) {
        if (reply_ == nullptr) return;
        if (answer) {
            const std::string text = json_text(*answer);
            JSCValue* value = jsc_value_new_string(context_, text.c_str());
            webkit_script_message_reply_return_value(reply_, value);
            g_object_unref(value);
        } else {
            webkit_script_message_reply_return_error_message(reply_,
                                                             utf8_text(answer.error()).c_str());
        }
        webkit_script_message_reply_unref(reply_);
        reply_ = nullptr;
    }

  private:
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
};

namespace {

void settle_traced(PendingReply& reply, const std::string& name, const Answer& answer) {
    trace_line("command " + name + (answer ? " ok" : " error"));
    reply.settle(answer);
}

}  // namespace

CommandBridge::CommandBridge(app::AppState& state, const app::Platform& platform,
                             MainWindow& window)
    : state_(state), platform_(platform), window_(window) {
    WebKitUserContentManager* manager = window.content_manager();
    g_signal_connect(manager, "script-message-with-reply-received::veilmark",
                     G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName,
                                                                           nullptr);
    const std::string source(bridge_script());
    // Top frame only: a frame inside the page never gets the bridge.
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);

    reader_ = std::thread([this] { run_reader(); });
    worker_ = std::thread([this] { run_worker(); });
}

CommandBridge::~CommandBridge() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_reader_.notify_all();
    wake_worker_.notify_all();
    reader_.join();
    worker_.join();
    // Requests still queued are rejected here, on the GTK thread, as their replies go.
    arrivals_.clear();
    queue_.clear();
    g_signal_handlers_disconnect_by_data(window_.content_manager(), this);
}

gboolean CommandBridge::on_message(WebKitUserContentManager*, JSCValue* value,
                                   WebKitScriptMessageReply* reply, gpointer self_ptr) {
    auto* self = static_cast<CommandBridge*>(self_ptr);
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    // Only the page's own document has the bridge; a message from anywhere else is refused
    // before it is even read.
    if (!self->window_.on_app_origin()) {
        pending->settle(std::unexpected(kForeignSender));
        return TRUE;
    }
    if (!jsc_value_is_string(value)) {
        pending->settle(std::unexpected("Malformed request: not JSON text"));
        return TRUE;
    }
    Arrival arrival{{jsc_value_to_string(value), g_free}, 0, std::move(pending)};
    // The page refuses an oversized request itself; one that comes anyway is refused before it
    // is queued.
    arrival.size = std::strlen(arrival.text.get());
    if (arrival.size > app::kMaxRequestBytes) {
        arrival.reply->settle(std::unexpected(app::oversize_request_text()));
        return TRUE;
    }
    {
        std::lock_guard lock(self->mutex_);
        self->arrivals_.push_back(std::move(arrival));
    }
    self->wake_reader_.notify_one();
    return TRUE;
}

template <class Item>
std::optional<Item> CommandBridge::next(std::condition_variable& wake, std::deque<Item>& queue) {
    std::unique_lock lock(mutex_);
    wake.wait(lock, [&] { return stopping_ || !queue.empty(); });
    if (stopping_) return std::nullopt;
    Item item = std::move(queue.front());
    queue.pop_front();
    return item;
}

void CommandBridge::run_reader() {
    while (auto arrival = next(wake_reader_, arrivals_)) route(std::move(*arrival));
}

// On the reader thread. Every reply leaves here for the worker's queue or the GTK thread, never
// to be dropped on this thread: a reply is settled on the GTK thread only.
void CommandBridge::route(Arrival arrival) {
    auto request = app::read_request(std::string_view(arrival.text.get(), arrival.size));
    arrival.text.reset();
    if (!request) {
        // Not traced: a request that cannot be read has no name to trace.
        GtkThread::post([reply = std::move(arrival.reply), error = std::move(request.error())] {
            reply->settle(std::unexpected(error));
        });
        return;
    }
    std::string name = std::move(request->command);
    switch (route_request(name, "main")) {
        case Route::Refused:
            GtkThread::post([reply = std::move(arrival.reply), name = std::move(name)] {
                settle_traced(*reply, name, std::unexpected(refusal_text(name)));
            });
            return;
        case Route::Builtin:
            // The shell's own requests need the GTK thread. Posted work runs only while the GTK
            // loop runs, and the bridge outlives the loop.
            GtkThread::post(
                [this, reply = std::move(arrival.reply), name = std::move(name),
                 args = std::move(request->args)] { handle_builtin(name, args, reply); });
            return;
        case Route::Dispatcher: {
            {
                std::lock_guard lock(mutex_);
                queue_.push_back(
                    Job{std::move(name), std::move(request->args), std::move(arrival.reply)});
            }
            wake_worker_.notify_one();
            return;
        }
    }
}

void CommandBridge::handle_builtin(const std::string& name, const app::RequestJson& args,
                                   const std::shared_ptr<PendingReply>& reply) {
    const app::RequestJson no_options = app::RequestJson::object();
    const auto member = [&](const char* key) -> const app::RequestJson& {
        if (!args.is_object()) return no_options;
        const auto it = args.find(key);
        return it == args.end() ? no_options : *it;
    };
    auto settle = [reply, name](Answer answer) { settle_traced(*reply, name, answer); };

    if (name == kListenEvent) {
        const app::RequestJson& event = member("event");
        if (!event.is_string()) {
            return settle(
                std::unexpected("Invalid \"event\": " + app::invalid_type(event, "a string")));
        }
        const std::string& listened = event.get_ref<const std::string&>();
        listeners_.insert(listened);
        settle(Json());
        if (listen_hook_) listen_hook_(listened);
        return;
    }
    if (name == kOpenDialog) {
        return show_open_dialog(window_.window(), member("options"), settle);
    }
    if (name == kSaveDialog) {
        return show_save_dialog(window_.window(), member("options"), settle);
    }
    if (name == kMessageDialog) {
        const app::RequestJson& text = member("text");
        if (!text.is_string()) {
            return settle(
                std::unexpected("Invalid \"text\": " + app::invalid_type(text, "a string")));
        }
        return show_message_dialog(window_.window(), text.get<std::string>(), member("options"),
                                   settle);
    }
    // A name the permissions grant but this shell does not know is refused like any other.
    settle(std::unexpected(refusal_text(name)));
}

void CommandBridge::run_worker() {
    while (auto next_job = next(wake_worker_, queue_)) {
        Job& job = *next_job;
        Answer answer;
        try {
            app::CommandAnswer out = app::dispatch_command(state_, platform_, job.name, job.args);
            // Routing admitted the name, so the dispatcher knows it; if not, it is refused.
            answer = out.handled ? std::move(out.result) : std::unexpected(refusal_text(job.name));
        } catch (const std::exception&) {
            // The next request is answered whatever went wrong with this one.
            answer = std::unexpected("Internal error while running the command");
        }
        GtkThread::post([reply = std::move(job.reply), name = std::move(job.name),
                         answer = std::move(answer)] { settle_traced(*reply, name, answer); });
    }
}

void CommandBridge::emit(std::string_view name, const Json& payload) {
    if (!listening(name) || !window_.on_app_origin()) return;
    trace_line("event " + std::string(name));
    // Name and payload travel as argument values, never as script text.
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    const std::string event(name);
    const std::string payload_text = json_text(payload);
    g_variant_builder_add(&builder, "{sv}", "name", g_variant_new_string(utf8_text(event).c_str()));
    g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(payload_text.c_str()));
    webkit_web_view_call_async_javascript_function(
        window_.view(), kDeliver, -1, g_variant_builder_end(&builder), nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer) {
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(view), result, &error);
            if (value != nullptr) g_object_unref(value);
            g_clear_error(&error);
        },
        nullptr);
}

bool CommandBridge::listening(std::string_view name) const {
    return listeners_.find(name) != listeners_.end();
}

}  // namespace veilmark::shell
