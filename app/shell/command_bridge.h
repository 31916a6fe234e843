#pragma once
// The page's requests and the native events. Requests arrive as JSON text through one script
// message handler and are answered through its reply. Their text is read on a reader thread, so
// the window never waits on a large request; the application's commands then run one at a
// time, in order of arrival, on a worker thread, so the window stays responsive during a scan
// or a capture, while the shell's own requests go back to the GTK thread. Events go to the page
// as values handed to its deliver function.

#include <webkit2/webkit2.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "app/commands/app_state.h"
#include "app/commands/json.h"
#include "app/commands/platform.h"
#include "app/shell/main_window.h"

namespace veilmark::shell {

class PendingReply;

class CommandBridge {
  public:
    // Registers the handler and injects the bridge script; call before the page loads. The
    // state, the platform and the window outlive the bridge.
    CommandBridge(app::AppState& state, const app::Platform& platform, MainWindow& window);
    // Stops the reader and the worker after what they are doing; requests still queued are not
    // run.
    ~CommandBridge();
    CommandBridge(const CommandBridge&) = delete;
    CommandBridge& operator=(const CommandBridge&) = delete;

    // Delivers the event to the page when the page listens for it; on the GTK thread.
    void emit(std::string_view name, const app::Json& payload);
    bool listening(std::string_view name) const;
    // A new document starts without subscriptions.
    void forget_listeners() { listeners_.clear(); }
    // Called on the GTK thread each time the page starts listening for an event, once its
    // subscription is in place: what waited for a listener can be delivered then.
    void on_listen(std::function<void(std::string_view)> hook) { listen_hook_ = std::move(hook); }

  private:
    // A request's text as the engine handed it over, waiting to be read; never copied again.
    struct Arrival {
        std::unique_ptr<char, decltype(&g_free)> text;
        std::size_t size;
        std::shared_ptr<PendingReply> reply;
    };
    // A command read and waiting to run.
    struct Job {
        std::string name;
        app::RequestJson args;
        std::shared_ptr<PendingReply> reply;
    };

    static gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*,
                               gpointer);
    void route(Arrival arrival);
    void handle_builtin(const std::string& name, const app::RequestJson& args,
                        const std::shared_ptr<PendingReply>& reply);
    // The next item of `queue` once there is one, or nothing once the bridge is stopping.
    template <class Item>
    std::optional<Item> next(std::condition_variable& wake, std::deque<Item>& queue);
    void run_reader();
    void run_worker();

    app::AppState& state_;
    const app::Platform& platform_;
    MainWindow& window_;
    std::set<std::string, std::less<>> listeners_;       // GTK thread only
    std::function<void(std::string_view)> listen_hook_;  // GTK thread only

    std::mutex mutex_;
    std::condition_variable wake_reader_;
    std::condition_variable wake_worker_;
    std::deque<Arrival> arrivals_;
    std::deque<Job> queue_;
    bool stopping_ = false;
    std::thread reader_;
    std::thread worker_;
};

}  // namespace veilmark::shell
