#pragma once

#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pushd/TokenStateFile.h"

namespace corvane::pushd {

// Writes the token state on a thread of its own, so that the I/O thread hands over a changed
// record and goes on, and no push waits for the disk. Records handed over while a write runs
// are written together by the next one: their lines are appended to the journal, synced, and
// then answered. A new snapshot is written once the journal holds as many lines as the last
// snapshot held records (and at a clean stop), so each change costs the same however many
// records there are. The mutex guards only the hand-over queue, never the disk.
class TokenStateWriter {
  public:
    // Called on the thread `Post` runs things on, with an empty text once the record is
    // durable, or the reason it is not (the file then keeps its previous contents).
    using Done = std::function<void(const std::string& error)>;
    // Runs a completion on the owner's thread (pushd's I/O thread).
    using Post = std::function<void(std::function<void()>)>;

    // `written`: what the file holds now.
    TokenStateWriter(TokenStateFile file, std::vector<TokenRecord> written, Post post);
    // Writes what was handed over, then ends the thread. Completions not run by then are lost.
    ~TokenStateWriter();
    TokenStateWriter(const TokenStateWriter&) = delete;
    TokenStateWriter& operator=(const TokenStateWriter&) = delete;

    // Adds `record`, or replaces the one with its device token.
    void write(TokenRecord record, Done done);
    // Takes the record of `deviceToken` out of the file.
    void erase(std::string deviceToken, Done done);

  private:
    struct Change {
        TokenRecord record;
        bool erase = false;
        Done done;
    };
    using Batch = std::vector<Change>;
    void run();
    std::string writeBatch(const Batch& batch);
    // Writes the records as the new snapshot; a failure is logged, as the journal still has
    // every change.
    void writeSnapshot();

    TokenStateFile file_;
    Post post_;
    // Writer thread only: the records on disk in their order, where each token is among them,
    // and how many records the last snapshot held.
    std::list<TokenRecord> written_;
    std::map<std::string, std::list<TokenRecord>::iterator, std::less<>> positionByToken_;
    std::size_t snapshotRecords_ = 0;

    std::mutex mutex_;
    std::condition_variable wake_;
    Batch queue_;
    bool stopping_ = false;
    std::thread thread_;  // last, so that it starts after everything it uses
};

}  // namespace corvane::pushd
