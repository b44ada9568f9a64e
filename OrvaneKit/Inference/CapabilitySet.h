#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "OrvaneKit/Support/DecodeError.h"

namespace orvane {

// What an adapter can produce and what a caller requires, as flags on one raw
// value. Any raw value is kept bit for bit, bits without a name included, so a
// set read from a newer build survives a round trip.
struct CapabilitySet {
  std::int64_t rawValue = 0;

  constexpr CapabilitySet() = default;
  constexpr explicit CapabilitySet(std::int64_t raw) : rawValue(raw) {}
  constexpr CapabilitySet(std::initializer_list<CapabilitySet> members) {
    for (CapabilitySet m : members) rawValue |= m.rawValue;
  }

  static const CapabilitySet describe;  // 1: describes a window image
  static const CapabilitySet plan;      // 2: plans agent steps (always with act)
  static const CapabilitySet act;       // 4: yields agent actions (always with plan)
  static const CapabilitySet regions;   // 8: detects regions

  constexpr bool isEmpty() const { return rawValue == 0; }
  constexpr bool contains(CapabilitySet m) const { return (rawValue & m.rawValue) == m.rawValue; }
  constexpr bool isSubset(CapabilitySet of) const { return (rawValue & ~of.rawValue) == 0; }
  constexpr bool isSuperset(CapabilitySet of) const { return of.isSubset(*this); }
  constexpr bool isDisjoint(CapabilitySet with) const { return (rawValue & with.rawValue) == 0; }
  constexpr CapabilitySet unionWith(CapabilitySet m) const { return CapabilitySet(rawValue | m.rawValue); }
  constexpr CapabilitySet intersection(CapabilitySet m) const { return CapabilitySet(rawValue & m.rawValue); }
  constexpr CapabilitySet symmetricDifference(CapabilitySet m) const { return CapabilitySet(rawValue ^ m.rawValue); }
  constexpr CapabilitySet subtracting(CapabilitySet m) const { return CapabilitySet(rawValue & ~m.rawValue); }
  // True when `m` was not wholly present before.
  constexpr bool insert(CapabilitySet m) {
    const bool inserted = !contains(m);
    rawValue |= m.rawValue;
    return inserted;
  }
  // The part of `m` that was present, if any.
  constexpr std::optional<CapabilitySet> remove(CapabilitySet m) {
    const CapabilitySet present = intersection(m);
    rawValue &= ~m.rawValue;
    return present.isEmpty() ? std::nullopt : std::optional<CapabilitySet>(present);
  }
  // Inserts `m`; answers the part of it that was already present, if any.
  constexpr std::optional<CapabilitySet> update(CapabilitySet m) {
    const CapabilitySet present = intersection(m);
    rawValue |= m.rawValue;
    return present.isEmpty() ? std::nullopt : std::optional<CapabilitySet>(present);
  }

  friend constexpr CapabilitySet operator|(CapabilitySet a, CapabilitySet b) { return a.unionWith(b); }
  friend constexpr CapabilitySet operator&(CapabilitySet a, CapabilitySet b) { return a.intersection(b); }
  friend constexpr CapabilitySet operator^(CapabilitySet a, CapabilitySet b) { return a.symmetricDifference(b); }
  friend constexpr CapabilitySet operator-(CapabilitySet a, CapabilitySet b) { return a.subtracting(b); }

  // JSON form: the bare integer of the raw value.
  nlohmann::json toJSON() const;
  static std::expected<CapabilitySet, DecodeError> fromJSON(const nlohmann::json& json);

  constexpr bool operator==(const CapabilitySet&) const = default;
};

inline constexpr CapabilitySet CapabilitySet::describe{1};
inline constexpr CapabilitySet CapabilitySet::plan{2};
inline constexpr CapabilitySet CapabilitySet::act{4};
inline constexpr CapabilitySet CapabilitySet::regions{8};

}  // namespace orvane

template <>
struct std::hash<orvane::CapabilitySet> {
  std::size_t operator()(orvane::CapabilitySet set) const noexcept { return std::hash<std::int64_t>{}(set.rawValue); }
};
