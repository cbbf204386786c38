#pragma once

// The ProTracker song that the builders of packed Amiga modules pack, and
// those builders: each writes a complete packed module of the song, using
// every way of its format to pack rows and samples that the song gives it
// cause for.

#include <cstdint>
#include <string_view>
#include <vector>

#include "formats/protracker.h"
#include "modgen/modgen.h"

namespace sonarex::modgen {

// A song of `options` for the packers: its patterns hold notes, effects
// (arpeggio, slides, volumes, speed, an extended command), runs of empty
// rows, rows repeated, stretches of a track that come again, a pattern that
// is another's copy from the third on, and a pattern break that ends the
// last pattern early; its samples loop to their ends (odd ones) or not at
// all, some with a finetune, and of 4 samples or more the last is the first
// one's copy.
formats::protracker::Song PackedSource(const ModuleOptions& options);

// FC-M, Hornet, SKYT and Fuzzac.
std::vector<uint8_t> BuildFcm(const ModuleOptions& options);
std::vector<uint8_t> BuildHornet(const ModuleOptions& options);
std::vector<uint8_t> BuildSkyt(const ModuleOptions& options);
std::vector<uint8_t> BuildFuzzac(const ModuleOptions& options);

// Tracker Packer 3, and the song it packs: PackedSource's without what the
// format does not keep (a note's arpeggio: it keeps no parameter of a
// note's effect 0; a volume slide's step down where it has one up, which
// ProTracker does not play).
std::vector<uint8_t> BuildTrackerPacker3(const ModuleOptions& options);
formats::protracker::Song TrackerPacker3Song(const ModuleOptions& options);

// ProPacker 2.1, or 3.0 when `v30`.
std::vector<uint8_t> BuildProPacker(const ModuleOptions& options, bool v30);

// NoiseRunner, and NoisePacker 2, or 3 when `v3` (which plays every
// extended command as E01: the song it packs has those).
std::vector<uint8_t> BuildNoiseRunner(const ModuleOptions& options);
std::vector<uint8_t> BuildNoisePacker(const ModuleOptions& options, bool v3);

// Unic Tracker with `id` at 1080 ("M.K.", "UNIC", four zero bytes, or
// none: the patterns begin there).
std::vector<uint8_t> BuildUnic(const ModuleOptions& options, std::string_view id);

// ProRunner 1 and ProRunner 2.
std::vector<uint8_t> BuildProRunner1(const ModuleOptions& options);
std::vector<uint8_t> BuildProRunner2(const ModuleOptions& options);

// The Player 4.0A, 4.0B or 4.1A with the ID `id` ("P40A", "P40B", "P41A");
// its tracks jump back to the runs of entries they repeat when `jumps`
// (libxmp reads a track after a jump one row late, and turns a module down
// whose jump reaches the track's last row).
std::vector<uint8_t> BuildThePlayer4(const ModuleOptions& options, std::string_view id,
                                     bool jumps = false);

// The Player 5.0A, 6.0A or 6.1A (`version` 50, 60 or 61) with its sign; its
// samples delta when `delta` (not in 5.0A).
std::vector<uint8_t> BuildThePlayer(const ModuleOptions& options, int version, bool delta = false);

}  // namespace sonarex::modgen
