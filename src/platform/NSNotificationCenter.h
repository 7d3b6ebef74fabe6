/*
 * Delivers in-process events by name, keeping one subscriber list per name. A publisher only
 * describes what to listen for; its sink registers a receiver wrapped in a sender filter, and post
 * runs the matching list synchronously, so receivers finish before post returns.
 */
#pragma once

#include <functional>
#include <map>
#include <string>

#include "platform/AnyCancellable.h"
#include "platform/Installed.h"
#include "platform/SubscriberList.h"

namespace corvane {

using NSNotificationName = std::string;

inline const NSNotificationName UIApplicationWillEnterForegroundNotification =
    "UIApplicationWillEnterForegroundNotification";

struct NSNotification {
    NSNotificationName name;
    const void* object = nullptr;  // The sender, or none.
};

// The platform's notification center for in-process events (not push notifications). The
// host posts application events on the main thread; subscribers receive them there.
class NSNotificationCenter {
  public:
    static NSNotificationCenter& defaultCenter() { return Installed<NSNotificationCenter>::get(); }

    // Events of one name, from one sender or (object none) from any.
    class Publisher {
      public:
        AnyCancellable sink(std::function<void(const NSNotification&)> receiveValue) const {
            // Indexing creates the list on the first subscription to a name. The list stays in the
            // map after its last subscriber cancels, and then counts zero.
            return center_->subscribersByName_[name_].add(
                [object = object_, receive = std::move(receiveValue)](const NSNotification& event) {
                    // Senders are compared by address only and never dereferenced. A subscription
                    // to one sender therefore skips events posted without an object.
                    if (object == nullptr || object == event.object) {
                        receive(event);
                    }
                });
        }

      private:
        friend class NSNotificationCenter;
        Publisher(NSNotificationCenter& center, NSNotificationName name, const void* object)
            : center_(&center), name_(std::move(name)), object_(object) {}
        // Not owned: the center must still exist when sink is called.
        NSNotificationCenter* center_;
        NSNotificationName name_;
        const void* object_;
    };

    Publisher publisher(NSNotificationName name, const void* object = nullptr) {
        return Publisher(*this, std::move(name), object);
    }

    void post(const NSNotificationName& name, const void* object = nullptr) {
        // Uses find rather than indexing, so posting a name nobody subscribed to adds no entry. A
        // receiver may subscribe to another name during the send, since map insertion leaves this
        // list in place.
        if (auto found = subscribersByName_.find(name); found != subscribersByName_.end()) {
            found->second.send(NSNotification{name, object});
        }
    }

    std::size_t subscriberCount(const NSNotificationName& name) const {
        auto found = subscribersByName_.find(name);
        return found == subscribersByName_.end() ? 0 : found->second.size();
    }

  private:
    std::map<NSNotificationName, SubscriberList<NSNotification>> subscribersByName_;
};

}  // namespace corvane
