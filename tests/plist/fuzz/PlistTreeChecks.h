// What the fuzz targets check about a value tree once a read has succeeded: its size against the
// read budget, and equality with the tree that a round trip through a writer gives back. Every
// walk is iterative, so a deep tree costs heap, not stack.
#pragma once

#include "plist/Plist.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace PlistFuzz {

struct TreeFacts {
    uint64_t values = 0;
    // A lower bound of what the tree occupies: string and data bytes plus a pointer per value.
    uint64_t bytes = 0;
    bool hasNul = false;     // a string or key with a NUL byte (the XML form cuts it there)
    bool hasFarDate = false; // seconds beyond what a double holds exactly (binary dates)
};

inline TreeFacts measureTree(const boost::any &root) {
    TreeFacts facts;
    std::vector<const boost::any *> pending{&root};
    auto text = [&facts](const std::string &s) {
        facts.bytes += s.size();
        facts.hasNul = facts.hasNul || s.find('\0') != std::string::npos;
    };
    while (!pending.empty()) {
        const boost::any &value = *pending.back();
        pending.pop_back();
        ++facts.values;
        facts.bytes += sizeof(void *);
        if (value.type() == typeid(Plist::array_type)) {
            for (const boost::any &member : boost::any_cast<const Plist::array_type &>(value))
                pending.push_back(&member);
        } else if (value.type() == typeid(Plist::dictionary_type)) {
            for (const auto &entry : boost::any_cast<const Plist::dictionary_type &>(value)) {
                text(entry.first);
                pending.push_back(&entry.second);
            }
        } else if (value.type() == typeid(std::string)) {
            text(boost::any_cast<const std::string &>(value));
        } else if (value.type() == typeid(Plist::data_type)) {
            facts.bytes += boost::any_cast<const Plist::data_type &>(value).size();
        } else if (value.type() == typeid(Plist::Date)) {
            const int64_t seconds = boost::any_cast<const Plist::Date &>(value).unixTime();
            facts.hasFarDate = facts.hasFarDate || seconds > (int64_t(1) << 52) ||
                               seconds < -(int64_t(1) << 52);
        }
    }
    return facts;
}

// The most a read of `documentBytes` may build.
inline uint64_t readBudget(size_t documentBytes) {
    return (uint64_t(64) << 20) + 32 * uint64_t(documentBytes);
}

// Reals are compared to six significant digits when `looseReals` (the XML form writes no more).
inline bool sameReal(double a, double b, bool looseReals) {
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    if (!looseReals)
        return std::memcmp(&a, &b, sizeof a) == 0;
    if (a == b)
        return true;
    if (std::isinf(a) || std::isinf(b))
        return false;
    return std::fabs(a - b) <= 1e-5 * std::max(std::fabs(a), std::fabs(b));
}

// Empty when equal, else the kind of the first difference found.
inline std::string treeDifference(const boost::any &left, const boost::any &right,
                                  bool looseReals) {
    std::vector<std::pair<const boost::any *, const boost::any *>> pending{{&left, &right}};
    while (!pending.empty()) {
        const boost::any &a = *pending.back().first;
        const boost::any &b = *pending.back().second;
        pending.pop_back();
        if (a.type() != b.type())
            return std::string("type ") + a.type().name() + " against " + b.type().name();
        if (a.type() == typeid(Plist::array_type)) {
            const auto &x = boost::any_cast<const Plist::array_type &>(a);
            const auto &y = boost::any_cast<const Plist::array_type &>(b);
            if (x.size() != y.size())
                return "array size";
            for (size_t i = 0; i < x.size(); ++i)
                pending.emplace_back(&x[i], &y[i]);
        } else if (a.type() == typeid(Plist::dictionary_type)) {
            const auto &x = boost::any_cast<const Plist::dictionary_type &>(a);
            const auto &y = boost::any_cast<const Plist::dictionary_type &>(b);
            if (x.size() != y.size())
                return "dictionary size";
            for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
                if (i->first != j->first)
                    return "key \"" + i->first + "\" against \"" + j->first + "\"";
                pending.emplace_back(&i->second, &j->second);
            }
        } else if (a.type() == typeid(std::string)) {
            if (boost::any_cast<const std::string &>(a) != boost::any_cast<const std::string &>(b))
                return "string \"" + boost::any_cast<const std::string &>(a) + "\" against \"" +
                       boost::any_cast<const std::string &>(b) + "\"";
        } else if (a.type() == typeid(long)) {
            if (boost::any_cast<long>(a) != boost::any_cast<long>(b))
                return "integer";
        } else if (a.type() == typeid(double)) {
            if (!sameReal(boost::any_cast<double>(a), boost::any_cast<double>(b), looseReals))
                return "real";
        } else if (a.type() == typeid(bool)) {
            if (boost::any_cast<bool>(a) != boost::any_cast<bool>(b))
                return "boolean";
        } else if (a.type() == typeid(Plist::Date)) {
            const auto x = boost::any_cast<const Plist::Date &>(a).unixTime();
            const auto y = boost::any_cast<const Plist::Date &>(b).unixTime();
            if (x != y)
                return "date " + std::to_string(x) + " against " + std::to_string(y);
        } else if (a.type() == typeid(Plist::data_type)) {
            if (boost::any_cast<const Plist::data_type &>(a) !=
                boost::any_cast<const Plist::data_type &>(b))
                return "data";
        }
    }
    return std::string();
}

} // namespace PlistFuzz
