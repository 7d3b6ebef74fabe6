/*
 * Checks the metrics registry mostly through its rendered text: a test registers families, updates
 * their series through the returned references, then compares what render gives. Families appear
 * in order of registration, so the exact comparisons depend on the order of those calls. Bad
 * registrations and wrong label counts are expected to throw, and labelToken is checked separately
 * as a plain mapping from text to label value.
 */
#include "metrics/Registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "metrics/LabelToken.h"

namespace corvane::metrics {
namespace {

TEST(Registry, RendersEachFamilyInTheTextFormat) {
    Registry registry;
    // The help text holds a backslash and a line feed, which must come out escaped, since a raw
    // line feed would split the HELP line in two.
    auto& requests = registry.counter("app_requests_total", "Requests by \\ status\nand reason.",
                                      {"status", "reason"});
    auto& open = registry.gauge("app_open_connections", "Open connections.");
    auto& latency = registry.histogram("app_latency_seconds", "Latency.", {0.01, 0.5, 2});
    // A labelled family has no series until with is called, so only its HELP and TYPE lines are
    // rendered.
    registry.counter("app_unused_total", "Never counted.", {"kind"});

    requests.with({"200", "none"}).increment();
    // Label values stand in quotes, so a double quote is escaped here as well as the backslash and
    // line feed.
    requests.with({"400", "say \"no\"\\\nnow"}).increment(2);
    requests.with({"200", "none"}).increment();
    open.only().add(3);
    open.only().add(-1);
    latency.only().observe(0.01);  // on a bound: counted in that bucket
    latency.only().observe(0.25);
    // Above the last bound, so only +Inf takes it. Buckets are cumulative: 1, 2, 2, then 3, and
    // the sum is 0.01 + 0.25 + 7 = 7.26.
    latency.only().observe(7);

    EXPECT_EQ(registry.render(),
              "# HELP app_requests_total Requests by \\\\ status\\nand reason.\n"
              "# TYPE app_requests_total counter\n"
              "app_requests_total{status=\"200\",reason=\"none\"} 2\n"
              "app_requests_total{status=\"400\",reason=\"say \\\"no\\\"\\\\\\nnow\"} 2\n"
              "# HELP app_open_connections Open connections.\n"
              "# TYPE app_open_connections gauge\n"
              "app_open_connections 2\n"
              "# HELP app_latency_seconds Latency.\n"
              "# TYPE app_latency_seconds histogram\n"
              "app_latency_seconds_bucket{le=\"0.01\"} 1\n"
              "app_latency_seconds_bucket{le=\"0.5\"} 2\n"
              "app_latency_seconds_bucket{le=\"2\"} 2\n"
              "app_latency_seconds_bucket{le=\"+Inf\"} 3\n"
              "app_latency_seconds_sum 7.26\n"
              "app_latency_seconds_count 3\n"
              "# HELP app_unused_total Never counted.\n"
              "# TYPE app_unused_total counter\n");
}

TEST(Registry, LabelledHistogramPutsLeLast) {
    Registry registry;
    auto& latency = registry.histogram("rtt_seconds", "Round trips.", {1}, {"peer"});
    // Each peer gets its own buckets, sum and count. 0.5 falls under the bound 1, while the 3 for
    // peer b reaches only +Inf, leaving that peer's first bucket at 0.
    latency.with({"a"}).observe(0.5);
    latency.with({"b"}).observe(3);
    EXPECT_EQ(registry.render(),
              "# HELP rtt_seconds Round trips.\n"
              "# TYPE rtt_seconds histogram\n"
              "rtt_seconds_bucket{peer=\"a\",le=\"1\"} 1\n"
              "rtt_seconds_bucket{peer=\"a\",le=\"+Inf\"} 1\n"
              "rtt_seconds_sum{peer=\"a\"} 0.5\n"
              "rtt_seconds_count{peer=\"a\"} 1\n"
              "rtt_seconds_bucket{peer=\"b\",le=\"1\"} 0\n"
              "rtt_seconds_bucket{peer=\"b\",le=\"+Inf\"} 1\n"
              "rtt_seconds_sum{peer=\"b\"} 3\n"
              "rtt_seconds_count{peer=\"b\"} 1\n");
}

TEST(Registry, NewLabelValuesPastTheCapFoldIntoOther) {
    Registry registry;
    // With a cap of 3, Reason0 to Reason2 get series of their own and the seven values from
    // Reason3 to Reason9 share one.
    auto& answers = registry.counter("answers_total", "Answers.", {"status", "reason"}, 3);
    for (int i = 0; i < 10; ++i) {
        answers.with({"400", "Reason" + std::to_string(i)}).increment();
    }
    // A value that has its own series keeps it after the cap is reached.
    answers.with({"400", "Reason1"}).increment();
    const auto text = registry.render();
    EXPECT_NE(text.find("answers_total{status=\"400\",reason=\"Reason0\"} 1\n"), std::string::npos);
    EXPECT_NE(text.find("answers_total{status=\"400\",reason=\"Reason1\"} 2\n"), std::string::npos);
    EXPECT_NE(text.find("answers_total{status=\"400\",reason=\"Reason2\"} 1\n"), std::string::npos);
    // Folding replaces every label value, so status reads other too, although 400 was already in
    // use.
    EXPECT_NE(text.find("answers_total{status=\"other\",reason=\"other\"} 7\n"), std::string::npos);
    EXPECT_EQ(text.find("Reason3"), std::string::npos) << text;
    // Two header lines and four series: the shared one comes on top of the three the cap allows.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 + 4) << text;
}

TEST(Registry, CountsFromManyThreads) {
    Registry registry;
    auto& counter = registry.counter("hits_total", "Hits.", {"kind"});
    auto& latency = registry.histogram("wait_seconds", "Waits.", {1});
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 1000; ++i) {
                counter.with({t % 2 == 0 ? "even" : "odd"}).increment();
                latency.only().observe(2);
                // Rendering now and then while other threads update makes reads and writes
                // overlap; the text itself is not checked.
                if (i % 100 == 0) {
                    registry.render();
                }
            }
        });
    }
    // Joining first means every update is finished before the totals are read.
    for (auto& thread : threads) {
        thread.join();
    }
    const auto text = registry.render();
    // Two of the four threads use each kind, so each series gets 2 * 1000.
    EXPECT_NE(text.find("hits_total{kind=\"even\"} 2000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("hits_total{kind=\"odd\"} 2000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("wait_seconds_count 4000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("wait_seconds_sum 8000\n"), std::string::npos) << text;
}

TEST(Registry, RefusesBadNamesAndRepeats) {
    Registry registry;
    registry.counter("taken_total", "Taken.");
    // A repeated name is refused even when the kind of metric is the same.
    EXPECT_THROW(registry.counter("taken_total", "Again."), std::invalid_argument);
    EXPECT_THROW(registry.gauge("9lives", "Bad name."), std::invalid_argument);
    EXPECT_THROW(registry.gauge("has-dash", "Bad name."), std::invalid_argument);
    EXPECT_THROW(registry.counter("a_total", "Bad label.", {"__reserved"}), std::invalid_argument);
    EXPECT_THROW(registry.counter("b_total", "Repeated label.", {"x", "x"}), std::invalid_argument);
    EXPECT_THROW(registry.histogram("c_seconds", "le is the bucket's.", {1}, {"le"}),
                 std::invalid_argument);
    // Bounds must strictly increase, so two equal ones are refused.
    EXPECT_THROW(registry.histogram("d_seconds", "Not increasing.", {1, 1}), std::invalid_argument);
    auto& labelled = registry.counter("e_total", "Two labels.", {"x", "y"});
    // The number of values is checked when a series is asked for, not at registration.
    EXPECT_THROW(labelled.with({"only one"}), std::invalid_argument);
}

// A text is kept whole or replaced whole, never trimmed: empty gives none, and a character outside
// ASCII letters and digits, or a length above 64, gives other.
TEST(LabelToken, KeepsLettersAndDigitsOnly) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"BadDeviceToken", "BadDeviceToken"},
        {"", "none"},
        {"Bad Device", "other"},
        {"quote\"", "other"},
        {"Grüße", "other"},
        {std::string(64, 'a'), std::string(64, 'a')},
        {std::string(65, 'a'), "other"},
    };
    for (const auto& [text, token] : cases) {
        EXPECT_EQ(labelToken(text), token) << text;
    }
}

}  // namespace
}  // namespace corvane::metrics
