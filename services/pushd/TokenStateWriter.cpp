#include "pushd/TokenStateWriter.h"

#include <exception>

#include "pushd/Log.h"

namespace corvane::pushd {

TokenStateWriter::TokenStateWriter(TokenStateFile file, std::vector<TokenRecord> written, Post post)
    : file_(std::move(file)), post_(std::move(post)), written_(std::move(written)) {
    for (std::size_t position = 0; position < written_.size(); ++position) {
        positionByToken_[written_[position].deviceToken] = position;
    }
    thread_ = std::thread([this] { run(); });
}

TokenStateWriter::~TokenStateWriter() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void TokenStateWriter::write(TokenRecord record, Done done) {
    {
        const std::lock_guard lock(mutex_);
        queue_.push_back(Change{std::move(record), false, std::move(done)});
    }
    wake_.notify_one();
}

void TokenStateWriter::erase(std::string deviceToken, Done done) {
    TokenRecord record;
    record.deviceToken = std::move(deviceToken);
    {
        const std::lock_guard lock(mutex_);
        queue_.push_back(Change{std::move(record), true, std::move(done)});
    }
    wake_.notify_one();
}

void TokenStateWriter::run() {
    for (;;) {
        Batch batch;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) {
                return;
            }
            batch.swap(queue_);
        }
        // Nothing may escape the thread: a failure is the batch's error.
        try {
            const auto error = writeBatch(batch);
            for (auto& change : batch) {
                post_([done = std::move(change.done), error] { done(error); });
            }
        } catch (const std::exception& failure) {
            logLine(std::string("the token state writer failed: ") + failure.what());
        }
    }
}

std::string TokenStateWriter::writeBatch(const Batch& batch) {
    std::string error;
    try {
        auto records = written_;
        auto positions = positionByToken_;
        for (const auto& change : batch) {
            const auto& record = change.record;
            if (change.erase) {
                if (const auto found = positions.find(record.deviceToken);
                    found != positions.end()) {
                    records.erase(records.begin() + static_cast<std::ptrdiff_t>(found->second));
                    positions.clear();
                    for (std::size_t position = 0; position < records.size(); ++position) {
                        positions[records[position].deviceToken] = position;
                    }
                }
                continue;
            }
            const auto [found, added] = positions.try_emplace(record.deviceToken, records.size());
            if (added) {
                records.push_back(record);
            } else {
                records[found->second] = record;
            }
        }
        if (auto saved = file_.save(records); saved) {
            written_ = std::move(records);
            positionByToken_ = std::move(positions);
        } else {
            error = std::move(saved.error().message);
        }
    } catch (const std::exception& failure) {
        error = std::string("cannot write the token state: ") + failure.what();
    }
    return error;
}

}  // namespace corvane::pushd
