/*
 * Writes token changes to disk on a thread of its own, so callers never wait for a sync. Changes
 * queue up under a mutex; the thread takes all that are waiting, appends them to the journal as
 * one batch and hands each change's callback to post_ with the batch's error, empty on success. It
 * also mirrors the written records in memory, from which it makes a new snapshot when the journal
 * has grown long and at a stop. The file and that mirror belong to the thread once it runs.
 */
#include "pushd/TokenStateWriter.h"

#include <algorithm>
#include <exception>
#include <iterator>

#include "pushd/Log.h"

namespace corvane::pushd {

namespace {
// Below this many journal lines no snapshot is written: a start replays them in no time.
constexpr std::size_t kJournalLinesBeforeSnapshot = 4096;
}  // namespace

// The records must be those the file holds: a snapshot is made from this copy alone and replaces
// the file, so a record missing here would be lost.
TokenStateWriter::TokenStateWriter(TokenStateFile file, std::vector<TokenRecord> written, Post post)
    : file_(std::move(file)), post_(std::move(post)), snapshotRecords_(written.size()) {
    for (auto& record : written) {
        written_.push_back(std::move(record));
        positionByToken_[written_.back().deviceToken] = std::prev(written_.end());
    }
    // Started last, when the members that run uses are filled.
    thread_ = std::thread([this] { run(); });
}

// Changes already queued are still written, since the thread ends only on an empty queue. The join
// therefore waits for them and for the last snapshot.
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
    try {
        if (auto resumed = file_.resumeJournal(); !resumed) {
            logLine("the token state writer failed: " + resumed.error().message);
        }
    } catch (const std::exception& failure) {
        logLine(std::string("the token state writer failed: ") + failure.what());
    }
    for (;;) {
        Batch batch;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) {
                break;
            }
            // Taking the whole queue frees the lock during the disk work, and one sync then covers
            // many changes.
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
    // A clean stop leaves one file, and the next start nothing to replay.
    if (file_.journalLines() > 0) {
        writeSnapshot();
    }
}

std::string TokenStateWriter::writeBatch(const Batch& batch) {
    std::string error;
    try {
        std::string lines;
        for (const auto& change : batch) {
            lines += change.erase ? TokenStateFile::eraseLine(change.record.deviceToken)
                                  : TokenStateFile::putLine(change.record);
        }
        // The journal comes first: the mirror must hold nothing that failed to reach the disk, or
        // a later snapshot would bring in a change reported as failed.
        if (auto appended = file_.append(lines, batch.size()); !appended) {
            return std::move(appended.error().message);
        }
        for (const auto& change : batch) {
            const auto& record = change.record;
            const auto found = positionByToken_.find(record.deviceToken);
            if (change.erase) {
                if (found != positionByToken_.end()) {
                    written_.erase(found->second);
                    positionByToken_.erase(found);
                }
            } else if (found != positionByToken_.end()) {
                *found->second = record;
            } else {
                written_.push_back(record);
                positionByToken_.emplace(record.deviceToken, std::prev(written_.end()));
            }
        }
    } catch (const std::exception& failure) {
        error = std::string("cannot write the token state: ") + failure.what();
    }
    // A snapshot costs time in proportion to its records, so the journal must grow as long as the
    // last one first: with 100 records it waits for 4096 lines, with 10000 for 10000.
    if (error.empty() &&
        file_.journalLines() >= std::max(kJournalLinesBeforeSnapshot, snapshotRecords_)) {
        writeSnapshot();
    }
    return error;
}

void TokenStateWriter::writeSnapshot() {
    try {
        const std::vector<TokenRecord> records(written_.begin(), written_.end());
        if (auto saved = file_.save(records); !saved) {
            // Only logged, because the batch is already durable in the journal and its callers are
            // rightly told of success. After a failure at 5000 lines, the next try comes at 10000.
            logLine("cannot write a token state snapshot (the journal keeps every change): " +
                    saved.error().message);
            // Tried again once the journal has doubled, not after every batch.
            snapshotRecords_ = 2 * file_.journalLines();
            return;
        }
        snapshotRecords_ = records.size();
    } catch (const std::exception& failure) {
        logLine(std::string("cannot write a token state snapshot: ") + failure.what());
    }
}

}  // namespace corvane::pushd
