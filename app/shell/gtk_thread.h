#pragma once
// Calls from the command worker onto the GTK thread. A caller posts a function and waits for
// its result without a nested main loop; once the application is closing, posted functions no
// longer run and every waiter is released, so no thread waits on a loop that has stopped.

#include <glib.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace veilmark::shell {

class GtkThread {
  public:
    // Makes the calling thread the GTK thread; called once at start-up, before any worker runs.
    static void adopt_current() { shared().owner = std::this_thread::get_id(); }

    static bool is_current() { return std::this_thread::get_id() == shared().owner; }

    // Runs `fn` on the GTK thread later, or drops it when the application is closing by then.
    static void post(std::function<void()> fn) {
        auto* boxed = new std::function<void()>(std::move(fn));
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                if (!closing()) (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    // Starts `begin` on the GTK thread and waits until it (or a callback it arranged) calls the
    // settle function it was given. Answers the settled value, or nothing when the application
    // closed first or when called on the GTK thread itself, which cannot wait for its own loop.
    template <class T>
    static std::optional<T> await(std::function<void(std::function<void(T)>)> begin) {
        if (is_current()) return std::nullopt;
        auto slot = std::make_shared<std::optional<T>>();
        std::function<void(T)> settle = [slot](T value) {
            Shared& s = shared();
            {
                std::lock_guard lock(s.mutex);
                if (!slot->has_value()) *slot = std::move(value);
            }
            s.changed.notify_all();
        };
        post([begin = std::move(begin), settle = std::move(settle)] { begin(settle); });
        Shared& s = shared();
        std::unique_lock lock(s.mutex);
        s.changed.wait(lock, [&] { return slot->has_value() || s.closing; });
        return std::move(*slot);
    }

    // Runs `fn` on the GTK thread and returns once it has run: directly when already there.
    // False when the application closed before it could run.
    static bool call(std::function<void()> fn) {
        if (is_current()) {
            fn();
            return true;
        }
        return await<bool>([fn = std::move(fn)](std::function<void(bool)> done) {
                   fn();
                   done(true);
               })
            .has_value();
    }

    // From now on posted functions are dropped and waiters answer nothing.
    static void close() {
        Shared& s = shared();
        {
            std::lock_guard lock(s.mutex);
            s.closing = true;
        }
        s.changed.notify_all();
    }

    static bool closing() {
        Shared& s = shared();
        std::lock_guard lock(s.mutex);
        return s.closing;
    }

  private:
    struct Shared {
        std::thread::id owner;
        std::mutex mutex;
        std::condition_variable changed;
        bool closing = false;
    };

    static Shared& shared() {
        static Shared s;
        return s;
    }
};

}  // namespace veilmark::shell
