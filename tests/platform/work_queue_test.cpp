// The radio's queues and its quiesce: a stopped queue takes no work and
// starts no thread, and the quiesce stops what posts to the queues before
// the queues, so nothing starts a fresh worker behind it.
#include "platform/work_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "platform/radio_manager.h"
#include "support/wait.h"

namespace pelorin::test {
namespace {

using platform::RunningRadioThreads;
using platform::TRadioThread;

struct TCount {
    std::atomic<int>* Ran;
    void operator()(int) const { ++*Ran; }
};
using TIntQueue = platform::TDeliveryQueue<int, TCount>;

// The queues of a back end and the four ways of posting to them.
struct TQueues {
    std::atomic<int> Ran{0};
    platform::TWorkQueue Work{2};
    TIntQueue Delivery{TCount{&Ran}};

    void Stop(std::vector<TRadioThread>& threads) {
        Work.Stop(threads);
        Delivery.Stop(threads);
    }
    void Reopen() {
        Work.Reopen();
        Delivery.Reopen();
    }
};

struct TPostCase {
    const char* Label;
    std::function<void(TQueues&)> Post;  // posts one item
};

void PrintTo(const TPostCase& c, std::ostream* os) {
    *os << c.Label;
}

class StoppedQueue : public ::testing::TestWithParam<TPostCase> {};

TEST_P(StoppedQueue, TakesNoWorkAndStartsNoThreadUntilReopened) {
    TQueues queues;
    std::vector<TRadioThread> threads;
    queues.Stop(threads);
    const int running = RunningRadioThreads();
    GetParam().Post(queues);
    EXPECT_EQ(RunningRadioThreads(), running) << "a stopped queue started a thread";
    EXPECT_TRUE(platform::WaitForIdle(0)) << "what a stopped queue dropped still counts as queued work";
    EXPECT_EQ(queues.Ran.load(), 0);

    queues.Reopen();
    GetParam().Post(queues);
    EXPECT_TRUE(WaitUntil([&] { return queues.Ran.load() == 1; }));
    ASSERT_TRUE(platform::WaitForIdle(5000));
    queues.Stop(threads);
    platform::JoinRadioThreads(threads, true);
    EXPECT_TRUE(threads.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Posts, StoppedQueue,
    ::testing::Values(TPostCase{"Task", [](TQueues& q) { q.Work.Post([&q] { ++q.Ran; }); }},
                      TPostCase{"Item", [](TQueues& q) { q.Delivery.Post(1); }},
                      TPostCase{"Items",
                                [](TQueues& q) { q.Delivery.PostMany(1, [](size_t) { return 1; }); }},
                      TPostCase{"CountedItems",
                                [](TQueues& q) {
                                    platform::WorkPosted(1);
                                    std::vector<int> items{1};
                                    q.Delivery.PostCounted(items);
                                }}),
    [](const auto& info) { return std::string(info.param.Label); });

// A back end whose source (a bus loop, the system's handlers) posts to its
// queue, as the source of a real one may at any moment.
class TSourcedRadio final : public platform::TRadioManager {
   public:
    TQueues Queues;
    std::vector<std::string> Steps;
    bool SourceRunning = true;

    // What the source does whenever it runs.
    void SourcePosts() {
        if (SourceRunning) Queues.Delivery.Post(1);
    }

    platform::TBluetoothLEAdapter& CurrentAdapter() override { return FAdapter; }
    platform::TBluetoothConnectionState ConnectionState() override {
        return platform::TBluetoothConnectionState::Connected;
    }
    bool EnableBluetooth() override { return true; }

   private:
    void PrepareScan(uint32_t) override {}
    void BeginScan(const std::shared_ptr<const platform::TScanRun>&) override {}
    void StopSources() override {
        Steps.push_back("sources");
        SourceRunning = false;
    }
    void StopBackEndThreads(std::vector<TRadioThread>& threads) override {
        Steps.push_back("queues");
        Queues.Stop(threads);
        SourcePosts();  // the source, if still running, posts right after the stop
    }
    void AfterQuiesce() override {
        Steps.push_back("after");
        SourcePosts();
    }

    platform::TBluetoothLEAdapter FAdapter;
};

TEST(Quiesce, StopsTheSourcesFirstAndLeavesNoThreadRunning) {
    TSourcedRadio radio;
    radio.SourcePosts();
    ASSERT_TRUE(WaitUntil([&] { return radio.Queues.Ran.load() == 1; }));
    radio.Quiesce();
    EXPECT_EQ(radio.Steps, (std::vector<std::string>{"sources", "queues", "after"}));
    EXPECT_FALSE(radio.HasRunningThreads());
    EXPECT_TRUE(platform::WaitForIdle(0));
    EXPECT_EQ(radio.Queues.Ran.load(), 1);
    // On demand again afterwards.
    radio.Queues.Delivery.Post(1);
    EXPECT_TRUE(WaitUntil([&] { return radio.Queues.Ran.load() == 2; }));
    radio.Quiesce();
    EXPECT_FALSE(radio.HasRunningThreads());
}

}  // namespace
}  // namespace pelorin::test
