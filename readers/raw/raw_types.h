// The catalogue of file types the raw volume can carve, kept as a table in
// readers/raw/raw_types.tsv and built into the program.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "readers/raw/sig.h"

namespace raw_types {

// Every row of the built-in table, in table order.
const std::vector<Sig>& Catalogue();

// Parses a table in the catalogue's format; malformed rows are skipped and
// counted in `rejected`.
std::vector<Sig> ParseTable(std::string_view text, size_t* rejected = nullptr);

// The rows whose extension is in the comma-separated list (case-insensitive,
// every row of a named extension, table order); an empty list picks every
// row. False, with the unknown names in `unknown`, when a name has no row.
bool Select(const std::vector<Sig>& catalogue, std::string_view list, std::vector<Sig>& out, std::string& unknown);

// The distinct extensions of the catalogue, in table order.
std::vector<std::string> Extensions(const std::vector<Sig>& catalogue);

}  // namespace raw_types
