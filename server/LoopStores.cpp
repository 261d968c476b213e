// Stores as the event loops use them: a store without calls of its own for the loop (SQLite) has
// its writes run on the threads that may wait, the answer coming back to the loop. Its reads run
// in the loop: they are work for the processor (a reader of the file never waits for the
// writer), and handing them to another thread and back costs two thread wake-ups, which on a busy
// machine take longer than the read.
#include <memory>

#include "server/LoopIo.h"

namespace board {

std::unique_ptr<LoopStore> BoardStore::OpenLoopStore(LoopIo&) { return nullptr; }

namespace {

class OffloadingStore final : public LoopStore {
 public:
  OffloadingStore(BoardStore& store, LoopIo& io) : store_(store), io_(io) {}

  void StandingOf(const std::string& board, int64_t playerId, StoreDone<StandingAnswer> done) override {
    Here<StandingAnswer>(
        [this, board, playerId] {
          StandingAnswer a;
          a.standing = store_.StandingOf(board, playerId);
          a.playerExists = a.standing.has_value() || store_.PlayerById(playerId).has_value();
          return a;
        },
        std::move(done));
  }

  void Range(const std::string& board, int64_t fromPosition, int count, StoreDone<RangeRows> done) override {
    Here<RangeRows>(
        [this, board, fromPosition, count] {
          RangeRows rows;
          rows.entries = store_.Range(board, fromPosition, count, &rows.players);
          return rows;
        },
        std::move(done));
  }

  void SubmitRun(const std::string& board, int64_t playerId, const std::string& key, int64_t runScore, int32_t jumps,
                 StoreDone<SubmitResult> done) override {
    Run<SubmitResult>([this, board, playerId, key, runScore,
                       jumps] { return store_.SubmitRun(board, playerId, key, runScore, jumps); },
                      std::move(done));
  }

 private:
  template <class T, class Work>
  static void Here(Work work, StoreDone<T> done) {
    StoreOutcome<T> out;
    Into(out, work);
    done(std::move(out));
  }

  template <class T, class Work>
  static void Into(StoreOutcome<T>& out, Work& work) {
    try {
      out.value = work();
    } catch (const StoreError& e) {
      out.error = e.what();
    } catch (const std::exception& e) {
      out.error = e.what();
      out.internal = true;
    }
  }

  template <class T, class Work>
  void Run(Work work, StoreDone<T> done) {
    auto out = std::make_shared<StoreOutcome<T>>();
    io_.Offload(
        [out, work = std::move(work)]() mutable { Into(*out, work); },
        [out, done = std::move(done)] { done(std::move(*out)); });
  }

  BoardStore& store_;
  LoopIo& io_;
};

}  // namespace

std::unique_ptr<LoopStore> OffloadingLoopStore(BoardStore& store, LoopIo& io) {
  return std::make_unique<OffloadingStore>(store, io);
}

}  // namespace board
