#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/AnyCancellable.h"

namespace corvane {

// The subscribers of one signal. Used on the main thread only. A subscriber may cancel any
// subscription, its own included, while a value is being sent: a cancelled subscriber is not
// called again, not even later in the same send.
template <typename... Values>
class SubscriberList {
  public:
    using Receiver = std::function<void(const Values&...)>;

    AnyCancellable add(Receiver receiver) {
        const std::uint64_t id = state_->nextId++;
        state_->receivers.emplace_back(id, std::move(receiver));
        return AnyCancellable([weakState = std::weak_ptr<State>(state_), id] {
            if (auto state = weakState.lock()) {
                std::erase_if(state->receivers,
                              [id](const auto& entry) { return entry.first == id; });
            }
        });
    }

    void send(const Values&... values) const {
        std::vector<std::uint64_t> ids;
        ids.reserve(state_->receivers.size());
        for (const auto& entry : state_->receivers) {
            ids.push_back(entry.first);
        }
        for (const std::uint64_t id : ids) {
            if (Receiver receiver = find(id)) {
                receiver(values...);
            }
        }
    }

    std::size_t size() const { return state_->receivers.size(); }

  private:
    struct State {
        std::uint64_t nextId = 0;
        std::vector<std::pair<std::uint64_t, Receiver>> receivers;
    };

    Receiver find(std::uint64_t id) const {
        for (const auto& entry : state_->receivers) {
            if (entry.first == id) {
                return entry.second;
            }
        }
        return {};
    }

    // Shared with the cancellables, which may outlive the list.
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace corvane
