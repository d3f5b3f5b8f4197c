#include "symbols.h"

#include <fmt/format.h>

#include <cxxabi.h>
#include <algorithm>
#include <cstdlib>
#include <memory>

namespace qv::cli {
namespace {

// C++ names as a person writes them; other names as they stand.
std::string Demangle(const std::string& name) {
  if (name.rfind("_Z", 0) != 0) return name;
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> plain(
      abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), &std::free);
  return status == 0 && plain ? std::string(plain.get()) : name;
}

// Of symbols with one range, the global one names it before a weak or local
// alias, then the first by name, so that the choice never depends on order.
bool NamesBetter(const FunctionSymbol& a, const FunctionSymbol& b) {
  return a.rank != b.rank ? a.rank > b.rank : a.name < b.name;
}

// Splits the functions' ranges into pieces that do not overlap, each owned by
// the innermost function that covers it. `functions` are sorted by start, the
// wider of two with one start first.
std::vector<SymbolRange> Flatten(const std::vector<FunctionSymbol>& functions) {
  std::vector<SymbolRange> ranges;
  std::vector<uint32_t> open;  // enclosing functions, innermost last
  uint64_t cursor = 0;
  auto emit = [&](uint64_t end, uint32_t function) {
    if (cursor < end) ranges.push_back({cursor, end, function});
    cursor = std::max(cursor, end);
  };
  for (uint32_t i = 0; i < functions.size(); ++i) {
    const FunctionSymbol& f = functions[i];
    while (!open.empty() && functions[open.back()].end() <= f.start) {
      emit(functions[open.back()].end(), open.back());
      open.pop_back();
    }
    if (!open.empty()) emit(f.start, open.back());
    cursor = std::max(cursor, f.start);
    open.push_back(i);
  }
  while (!open.empty()) {
    emit(functions[open.back()].end(), open.back());
    open.pop_back();
  }
  return ranges;
}

}  // namespace

void SymbolTable::Build(std::vector<FunctionSymbol> functions) {
  std::erase_if(functions,
                [](const FunctionSymbol& f) { return f.size == 0 || f.end() < f.start; });
  for (FunctionSymbol& f : functions) f.name = Demangle(f.name);
  std::sort(functions.begin(), functions.end(), [](const auto& a, const auto& b) {
    if (a.start != b.start) return a.start < b.start;
    if (a.size != b.size) return a.size > b.size;
    return NamesBetter(a, b);
  });
  // Aliases: one function per range, under its best name.
  functions.erase(std::unique(functions.begin(), functions.end(),
                              [](const auto& a, const auto& b) {
                                return a.start == b.start && a.size == b.size;
                              }),
                  functions.end());
  functions_ = std::move(functions);
  ranges_ = Flatten(functions_);
}

std::optional<uint32_t> SymbolTable::Find(uint64_t address) const {
  auto after = std::upper_bound(ranges_.begin(), ranges_.end(), address,
                                [](uint64_t a, const SymbolRange& r) { return a < r.start; });
  if (after == ranges_.begin()) return std::nullopt;
  const SymbolRange& range = *std::prev(after);
  if (address >= range.end) return std::nullopt;
  return range.function;
}

std::optional<std::string> SymbolTable::Describe(uint64_t address) const {
  std::optional<uint32_t> index = Find(address);
  if (!index) return std::nullopt;
  const FunctionSymbol& f = functions_[*index];
  return fmt::format("{}+0x{:X}", f.name, address - f.start);
}

}  // namespace qv::cli
