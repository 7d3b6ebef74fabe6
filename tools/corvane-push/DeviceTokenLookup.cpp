#include "corvane-push/DeviceTokenLookup.h"

#include "pushd/TokenStateFile.h"

namespace corvane::push {

Expected<std::string> deviceTokenFor(const std::filesystem::path& pushdStateDir,
                                     std::string_view deviceId, std::string_view topic) {
    // pushd replaces its snapshot atomically and appends to its journal, and a load leaves out a
    // journal line still being written, so a read sees the state as pushd had it.
    const pushd::TokenStateFile file(pushdStateDir);
    std::error_code error;
    if (!std::filesystem::exists(file.path(), error) &&
        !std::filesystem::exists(file.journalPath(), error)) {
        return Unexpected{Error{"--device: " + file.path().string() +
                                " does not exist: is pushd run with --state-dir " +
                                pushdStateDir.string() + "? (or use --token)"}};
    }
    const auto records = file.load();
    if (!records) {
        return Unexpected{Error{"--device: " + records.error().message}};
    }
    for (const auto& record : *records) {
        if (record.deviceId == deviceId && record.topic == topic && !record.unregisteredAt) {
            return record.deviceToken;
        }
    }
    return Unexpected{Error{"--device: pushd has no token in force for device " +
                            std::string(deviceId) + " and topic " + std::string(topic) +
                            " (the phone registers when notifications are allowed)"}};
}

}  // namespace corvane::push
