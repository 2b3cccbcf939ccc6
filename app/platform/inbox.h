// A thread's inbox: the queue of messages other threads hand it, in the
// order they arrived. Stands in for a window's or a thread's message queue.
//
// post() queues a message and returns at once. send() queues it and waits
// until the receiver has handled it (reply()), so the receiver may read
// data that lives on the sender's stack while it handles the message. The
// receiver takes messages with try_take() (no waiting) or take() (waits).
// A wake function, when set, runs on the sending thread after every post
// and send, so that a receiver running an event loop is told to look.
//
// Waits end early when their stop token is asked to stop: take() then
// answers nothing, and a send() whose message was not yet taken withdraws
// it and answers false. Every hand-over goes through one mutex, so what a
// sender wrote before posting is visible to the receiver that takes it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace ost {

template <class T>
class Inbox {
public:
    struct Envelope {
        T message;
        std::uint64_t send_id = 0;  // 0 for a posted message
    };

    Inbox() = default;
    Inbox(const Inbox&) = delete;
    Inbox& operator=(const Inbox&) = delete;

    void set_wake(std::function<void()> wake) {
        std::lock_guard lock(mutex_);
        wake_ = std::move(wake);
    }

    void post(T message) {
        std::function<void()> wake;
        {
            std::lock_guard lock(mutex_);
            queue_.push_back({std::move(message), 0});
            wake = wake_;
        }
        changed_.notify_all();
        if (wake) wake();
    }

    // True when the receiver handled the message; false when the stop token
    // withdrew it first.
    bool send(T message, std::stop_token stop = {}) {
        std::function<void()> wake;
        std::uint64_t id = 0;
        {
            std::lock_guard lock(mutex_);
            if (stop.stop_requested()) return false;
            id = ++last_send_id_;
            queue_.push_back({std::move(message), id});
            wake = wake_;
        }
        changed_.notify_all();
        if (wake) wake();
        std::unique_lock lock(mutex_);
        if (changed_.wait(lock, stop, [&] { return replied_through_ >= id; })) return true;
        // Asked to stop: withdraw the message unless the receiver holds it.
        for (auto it = queue_.begin(); it != queue_.end(); ++it) {
            if (it->send_id == id) {
                queue_.erase(it);
                return false;
            }
        }
        changed_.wait(lock, [&] { return replied_through_ >= id; });
        return true;
    }

    std::optional<Envelope> try_take() {
        std::lock_guard lock(mutex_);
        return pop();
    }

    std::optional<Envelope> take(std::stop_token stop = {}) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait(lock, stop, [&] { return !queue_.empty(); })) return {};
        return pop();
    }

    // The receiver has handled a taken message; a sent one releases its
    // sender. Messages are handled in the order they were taken.
    void reply(const Envelope& envelope) {
        if (envelope.send_id == 0) return;
        {
            std::lock_guard lock(mutex_);
            if (envelope.send_id > replied_through_) replied_through_ = envelope.send_id;
        }
        changed_.notify_all();
    }

    bool empty() const {
        std::lock_guard lock(mutex_);
        return queue_.empty();
    }

private:
    std::optional<Envelope> pop() {
        if (queue_.empty()) return {};
        Envelope e = std::move(queue_.front());
        queue_.pop_front();
        return e;
    }

    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<Envelope> queue_;
    std::function<void()> wake_;
    std::uint64_t last_send_id_ = 0;
    std::uint64_t replied_through_ = 0;
};

}  // namespace ost
