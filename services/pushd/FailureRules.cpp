/*
 * Keeps the failure rules in the order they were added and finds the first one that acts on a
 * push. Rules come in through add or addAll once FailureRule::parse accepts them, and list and
 * find return their JSON with the id put in. decide changes state as it goes, namely the rules'
 * counters and the shared generator, so its answer depends on the pushes before it.
 */
#include "pushd/FailureRules.h"

#include <algorithm>
#include <cmath>

namespace corvane::pushd {

FailureRules::FailureRules(std::uint64_t seed) : random_(seed) {}

RuleResult<std::string> FailureRules::add(const nlohmann::json& rule) {
    if (rules_.size() >= kMaxRules) {
        return Unexpected{RuleProblem{"TooManyRules", "",
                                      "at most " + std::to_string(kMaxRules) + " rules are kept"}};
    }
    auto parsed = FailureRule::parse(rule);
    if (!parsed) {
        return Unexpected{parsed.error()};
    }
    // Numbered only after a successful parse, so a refused rule uses up no id.
    auto id = "r" + std::to_string(nextId_++);
    rules_.push_back(Entry{id, std::move(*parsed)});
    return id;
}

Expected<void> FailureRules::addAll(const nlohmann::json& rules) {
    if (!rules.is_array()) {
        return Unexpected{Error{"must be a JSON array of rules"}};
    }
    if (rules_.size() + rules.size() > kMaxRules) {
        return Unexpected{Error{"holds " + std::to_string(rules.size()) + " rules; at most " +
                                std::to_string(kMaxRules) + " are kept"}};
    }
    // Parsed aside first: a bad rule at any index leaves the kept rules and nextId_ untouched.
    std::vector<FailureRule> parsed;
    for (std::size_t index = 0; index < rules.size(); ++index) {
        auto rule = FailureRule::parse(rules[index]);
        if (!rule) {
            return Unexpected{Error{"rule " + std::to_string(index) +
                                    " (counted from 0): " + rule.error().message}};
        }
        parsed.push_back(std::move(*rule));
    }
    for (auto& rule : parsed) {
        rules_.push_back(Entry{"r" + std::to_string(nextId_++), std::move(rule)});
    }
    return {};
}

nlohmann::json FailureRules::listed(const Entry& entry) {
    // Works on a copy, so the stored document stays without an id.
    auto document = entry.rule.document;
    document["id"] = entry.id;
    return document;
}

nlohmann::json FailureRules::list() const {
    auto all = nlohmann::json::array();
    for (const auto& entry : rules_) {
        all.push_back(listed(entry));
    }
    return all;
}

std::optional<nlohmann::json> FailureRules::find(const std::string& id) const {
    const auto found = std::ranges::find(rules_, id, &Entry::id);
    if (found == rules_.end()) {
        return std::nullopt;
    }
    return listed(*found);
}

bool FailureRules::remove(const std::string& id) {
    return std::erase_if(rules_, [&](const Entry& entry) { return entry.id == id; }) > 0;
}

void FailureRules::clear() {
    // nextId_ and the generator run on, so old ids do not come back.
    rules_.clear();
}

double FailureRules::nextUnit() {
    // The top 53 bits fill a double's mantissa exactly.
    return std::ldexp(static_cast<double>(random_() >> 11), -53);
}

std::optional<FailureDecision> FailureRules::decide(const PushFacts& push) {
    for (auto& entry : rules_) {
        const auto& match = entry.rule.match;
        if (!match.selects(push)) {
            continue;
        }
        // Counted before the tests below, so pushes they let go still count. With `first` 5 and
        // `every` 2, the rule acts on the 2nd and 4th.
        const auto position = ++entry.selected;
        if (match.first && position > *match.first) {
            continue;
        }
        if (match.every && position % *match.every != 0) {
            continue;
        }
        // Draws only for pushes that got this far; moving this test would change what a seed
        // yields.
        if (match.probability && !(nextUnit() < *match.probability)) {
            continue;
        }
        FailureDecision decision{entry.id, entry.rule.action};
        if (const auto* delay = std::get_if<DelayAction>(&entry.rule.action)) {
            const auto span =
                static_cast<std::uint64_t>((delay->longest - delay->shortest).count());
            // The + 1 includes the longest delay: 100 to 300 ms draws 0 to 200. A fixed delay uses
            // no random number.
            const auto drawn = span == 0 ? 0 : random_() % (span + 1);
            decision.delay = delay->shortest + std::chrono::milliseconds(drawn);
        }
        return decision;
    }
    return std::nullopt;
}

}  // namespace corvane::pushd
