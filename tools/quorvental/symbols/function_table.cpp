#include "symbols/function_table.h"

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
template <class Piece>
std::vector<Piece> Flatten(const std::vector<FunctionSymbol>& functions) {
  std::vector<Piece> ranges;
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

FunctionTable::FunctionTable(std::vector<FunctionSymbol> functions) {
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
  pieces_ = Flatten<Piece>(functions_);
}

std::optional<CodeLocation> FunctionTable::Locate(uint64_t address) const {
  auto after = std::upper_bound(pieces_.begin(), pieces_.end(), address,
                                [](uint64_t a, const Piece& p) { return a < p.start; });
  if (after == pieces_.begin()) return std::nullopt;
  const Piece& piece = *std::prev(after);
  if (address >= piece.end) return std::nullopt;
  return CodeLocation{piece.function, address - functions_[piece.function].start};
}

std::optional<std::string> Symbolizer::Describe(uint64_t address) const {
  std::optional<CodeLocation> at = Locate(address);
  if (!at) return std::nullopt;
  return fmt::format("{}+0x{:X}", function(at->function).name, at->offset);
}

std::optional<uint32_t> Symbolizer::LocateLine(uint64_t address) const {
  return lines() != nullptr ? lines()->Find(address) : std::nullopt;
}

std::optional<std::string> Symbolizer::DescribeLine(uint64_t address) const {
  std::optional<uint32_t> line = LocateLine(address);
  if (!line) return std::nullopt;
  return lines()->Describe(*line);
}

}  // namespace qv::cli
