/*
 * Notes the URLs and actions the app hands over, without opening or dispatching them.
 */
#include "RecordingApplication.h"

#include "platform/URL.h"

namespace corvane::testing {

void RecordingApplication::openURL(const URL& url, const OpenURLOptions& options,
                                   std::function<void(bool success)> completionHandler) {
    openedURLs.push_back(url.absoluteString());
    // Keeps one entry per call, in step with openedURLs. The completion handler is not called.
    openedWithEmptyOptionsAndNoCompletion.push_back(options.empty() && !completionHandler);
}

bool RecordingApplication::sendAction(std::string_view action, UIResponder* target,
                                      const UIControl* sender, const UIEvent* event) {
    // Reports success whatever the target, so callers see the action as handled.
    sentActions.push_back({std::string(action), target, sender != nullptr, event != nullptr});
    return true;
}

}  // namespace corvane::testing
