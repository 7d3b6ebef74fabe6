#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "expected/Expected.h"
#include "pushd/FailureRule.h"

namespace corvane::pushd {

// What the first matching rule does to a push.
struct FailureDecision {
    std::string ruleId;
    FailureAction action;
    // For a delay: the time drawn for this push.
    std::chrono::milliseconds delay{0};
};

// The failure rules in force, in the order they were added: the real service's failures on
// demand, for a backend's tests. Used only from the service's thread. Randomness (a rule's
// probability, a delay's range) comes from one generator seeded at start, so that a run with
// the same seed and the same pushes decides the same.
class FailureRules {
  public:
    static constexpr std::size_t kMaxRules = 1000;

    explicit FailureRules(std::uint64_t seed = 0);

    // Adds a rule ({"match": {...}, "action": {...}}) after the others; its id ("r1", "r2"...,
    // never given twice), or what is wrong with it, naming the member.
    RuleResult<std::string> add(const nlohmann::json& rule);
    // Adds every rule of a JSON array, or none: the first bad one is named by its index.
    Expected<void> addAll(const nlohmann::json& rules);
    // The rules as added, each with its "id".
    nlohmann::json list() const;
    // The rule with that id as list() shows it; none when no rule has it.
    std::optional<nlohmann::json> find(const std::string& id) const;
    // False when no rule has that id.
    bool remove(const std::string& id);
    void clear();
    std::size_t size() const { return rules_.size(); }

    // The action of the first rule that matches `push`. Each rule counts the pushes its filters
    // select among those that reach it (no earlier rule acted on them); `first` and `every`
    // apply to that count, then `probability` is drawn.
    std::optional<FailureDecision> decide(const PushFacts& push);

  private:
    struct Entry {
        std::string id;
        FailureRule rule;
        std::uint64_t selected = 0;
    };

    // Uniform in [0, 1), the same on every platform for a seed (unlike the standard's
    // distributions, whose algorithms each library chooses).
    double nextUnit();
    static nlohmann::json listed(const Entry& entry);

    std::vector<Entry> rules_;
    std::uint64_t nextId_ = 1;
    std::mt19937_64 random_;
};

}  // namespace corvane::pushd
