#pragma once

// The packers that keep a MOD's header and sizes (1084 bytes, 1024-byte
// patterns up to the highest the whole order table names, the sample data)
// but code each cell's 4 bytes their own way: ProRunner 1, Hornet. Their
// header check, length walk and depacker, given the coding of a cell.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "formats/mod.h"
#include "formats/module_view.h"
#include "formats/protracker.h"

namespace sonarex::formats::mod_cells {

struct Coding {
  // The reason the cell's 4 bytes are none of the coding's, or nothing.
  std::string (*fault)(const uint8_t* bytes);
  protracker::Cell (*cell)(const uint8_t* bytes);
  size_t name_bytes;  // of each sample's name field, the rest not text
};

// The ID, the samples' fields, song length 1-128, orders below 64.
std::string HeaderFault(const Id& id, const mod::Header& h);
// The cells as far as the file holds them, then the sample data.
void MeasureParts(const ModuleView& m, const mod::Header& h, const Coding& coding, Check& out);
bool Depack(std::span<const uint8_t> module, const Coding& coding, std::vector<uint8_t>* mod,
            std::string* reason);

}  // namespace sonarex::formats::mod_cells
