/*
 * Opens the link that a configuration describes and runs the frequency and S-meter actions on it.
 * Each action owns its link in a local variable, so every return path, errors included, closes it.
 * Frequencies to be set are range-checked before the link is opened. The coverage table is a
 * separate check by model name; the actions here do not consult it, so a caller wanting that
 * refusal must ask for it first.
 */
#include "radio/rig_connect.hpp"

#include <fmt/format.h>

#include <variant>
#include <vector>

#include "core/mhz.hpp"
#include "core/overloaded.hpp"
#include "core/text.hpp"
#include "radio/rig_flrig.hpp"
#include "radio/rig_hrd.hpp"
#include "radio/rig_omnirig.hpp"
#include "radio/rig_rigctld.hpp"
#include "radio/rig_serial.hpp"
#include "radio/rig_simulation.hpp"

namespace rig {

namespace {

constexpr FrequencyRange mhz(std::uint64_t lo, std::uint64_t hi) { return {lo, hi}; }

// Takes at most six ranges, the size of the array; count marks how many are filled, and the rest
// stay zero and must not be read.
constexpr ModelCoverage cover(std::string_view model, std::initializer_list<FrequencyRange> ranges) {
  ModelCoverage c{model, {}, 0};
  for (const FrequencyRange& r : ranges) c.ranges[c.count++] = r;
  return c;
}

// Two ranges with a gap: 250 MHz lies in neither and is refused, and so is 200 MHz exactly, since
// both ends are inclusive.
constexpr auto kIcomVuHf = {mhz(30'000, 199'999'999), mhz(400'000'000, 470'000'000)};
constexpr auto kHf748 = {mhz(30'000, 74'800'000)};
constexpr auto kHf60 = {mhz(30'000, 60'000'000)};
constexpr auto kFt8x7 = {mhz(100'000, 56'000'000), mhz(76'000'000, 154'000'000), mhz(420'000'000, 470'000'000)};

}  // namespace

// Names must match those of RIG_MODELS character for character. A row whose name differs is never
// found, and its model then accepts every frequency without any message.
const std::array<ModelCoverage, 34> MODEL_COVERAGE = {{
    cover("IC-705", kIcomVuHf),
    cover("IC-706MkIIG", kIcomVuHf),
    cover("IC-7000", kIcomVuHf),
    cover("IC-7100", kIcomVuHf),
    cover("IC-7300", kHf748),
    cover("TS-890S", kHf748),
    cover("TS-990S", kHf748),
    cover("IC-7200", kHf60),
    cover("IC-7410", kHf60),
    cover("IC-756PROIII", kHf60),
    cover("IC-7600", kHf60),
    cover("IC-7610", kHf60),
    cover("IC-7700", kHf60),
    cover("IC-7800", kHf60),
    cover("IC-7851", kHf60),
    cover("TS-480", kHf60),
    cover("TS-590S / SG", kHf60),
    cover("IC-746 / IC-746PRO", {mhz(30'000, 60'000'000), mhz(108'000'000, 174'000'000)}),
    cover("IC-905",
          {mhz(144'000'000, 148'000'000), mhz(430'000'000, 450'000'000), mhz(1'240'000'000, 1'300'000'000),
           mhz(2'400'000'000, 2'450'000'000), mhz(5'650'000'000, 5'850'000'000), mhz(10'000'000'000, 10'500'000'000)}),
    cover("IC-910H", {mhz(136'000'000, 174'000'000), mhz(420'000'000, 480'000'000), mhz(1'240'000'000, 1'320'000'000)}),
    cover("IC-9100", {mhz(30'000, 60'000'000), mhz(136'000'000, 174'000'000), mhz(420'000'000, 480'000'000),
                      mhz(1'240'000'000, 1'320'000'000)}),
    cover("IC-9700", {mhz(144'000'000, 148'000'000), mhz(430'000'000, 450'000'000), mhz(1'240'000'000, 1'300'000'000)}),
    cover("IC-R8600", {mhz(10'000, 3'000'000'000)}),
    cover("FT-891", {mhz(30'000, 56'000'000)}),
    cover("FT-710", {mhz(30'000, 56'000'000)}),
    cover("FTDX10", {mhz(30'000, 75'000'000)}),
    cover("FTDX101D / MP", {mhz(30'000, 75'000'000)}),
    cover("FT-817 / FT-818", kFt8x7),
    cover("FT-857", kFt8x7),
    cover("FT-897", kFt8x7),
    cover("FT-847", {mhz(100'000, 30'000'000), mhz(36'000'000, 76'000'000), mhz(108'000'000, 174'000'000),
                     mhz(420'000'000, 512'000'000)}),
    cover("FT-991 / FT-991A", {mhz(30'000, 56'000'000), mhz(118'000'000, 164'000'000), mhz(420'000'000, 470'000'000)}),
    cover("TS-2000", {mhz(30'000, 60'000'000), mhz(142'000'000, 152'000'000), mhz(420'000'000, 450'000'000),
                      mhz(1'240'000'000, 1'300'000'000)}),
    cover("SDRplay · SDRuno (CAT TS-480)", {mhz(1'000, 2'000'000'000)}),
}};

namespace {

const ModelCoverage* find_coverage(std::string_view model) {
  for (const ModelCoverage& c : MODEL_COVERAGE) {
    if (c.model == model) return &c;
  }
  return nullptr;
}

std::string mhz3(std::uint64_t hz) { return core::mhz_text(static_cast<double>(hz), 3); }

}  // namespace

// Joins the filled ranges in table order, for instance "0,030–60,000 ; 108,000–174,000" for the
// IC-746.
std::string coverage_text(const ModelCoverage& coverage) {
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < coverage.count; ++i) {
    parts.push_back(mhz3(coverage.ranges[i].lo) + "–" + mhz3(coverage.ranges[i].hi));
  }
  return core::join(parts, " ; ");
}

// Only the three serial backends are checked; for the others the model name in the profile is
// ignored. An IC-7300 at 144300000 Hz is above its single range, which ends at 74800000, so the
// refusal text is returned. The same model at 14230000 gives nothing, meaning accepted.
std::optional<std::string> model_coverage(std::string_view backend, std::string_view model, std::uint64_t hz) {
  if (backend != kYaesu && backend != kKenwood && backend != kIcom) return std::nullopt;
  const ModelCoverage* coverage = find_coverage(model);
  if (!coverage) return std::nullopt;
  for (std::size_t i = 0; i < coverage->count; ++i) {
    // One range holding the frequency is enough; the refusal is built only after all have failed.
    if (coverage->ranges[i].lo <= hz && hz <= coverage->ranges[i].hi) return std::nullopt;
  }
  return fmt::format("{} MHz est hors de la couverture de l’{} ({} MHz) : le poste refuserait la commande.",
                     format_mhz(hz), model, coverage_text(*coverage));
}

core::Result<RigBox> connect(const RigLinkConfig& config) {
  // Each link kind in the variant needs its own lambda, so a kind added without one does not
  // compile. The FLRig and simulation branches wrap a new object as a success and have no error of
  // their own to report; the other four pass on the result of their opening function.
  return std::visit(
      core::Overloaded{
          [](const RigLinkConfig::Serial& s) { return open_serial(s); },
          [](const RigLinkConfig::Hamlib& h) { return Rigctld::open(h.address); },
          [](const RigLinkConfig::FLRig& f) { return core::Result<RigBox>(std::make_unique<Flrig>(f.address)); },
          [](const RigLinkConfig::Hrd& h) { return hrd_connect(h.address); },
          [](const RigLinkConfig::OmniRig& o) { return omnirig_start(o.rig); },
          [](const RigLinkConfig::Simulation&) { return core::Result<RigBox>(std::make_unique<Simulation>()); },
      },
      config.link);
}

core::Result<RigReading> connect_and_test(const RigLinkConfig& config) {
  auto link = connect(config);
  if (!link) return core::fail(link.error());
  auto hz = (*link)->get_frequency();
  if (!hz) return core::fail(hz.error());
  // The S-meter is asked only once the frequency has been read. Its result is stored whole, so an
  // error there travels inside a successful reading.
  RigReading reading{*hz, (*link)->read_smeter()};
  return reading;
}

core::Result<FrequencySet> set_frequency_checked(const RigLinkConfig& config, std::uint64_t hz,
                                                 std::optional<RigMode> mode) {
  // Refused before connecting, so a value out of range never reaches the radio.
  if (auto r = check_frequency_range(hz); !r) return core::fail(r.error());
  auto link = connect(config);
  if (!link) return core::fail(link.error());
  Rig& radio = **link;
  // The frequency goes first: if it is refused, the function returns and the mode is left
  // untouched. From here on, failures only add warnings, because the radio has already accepted
  // the new frequency.
  if (auto s = radio.set_frequency(hz); !s) return core::fail(s.error());

  std::vector<std::string> warnings;
  if (mode) {
    if (auto s = radio.set_mode(*mode); !s)
      warnings.push_back(fmt::format("mode {} : {}", mode_name(*mode), s.error()));
  }
  if (auto read = radio.get_frequency(); !read) {
    warnings.emplace_back("relecture de la fréquence impossible");
  } else {
    // Subtracts the smaller from the larger, since an unsigned difference below zero would wrap to
    // a huge number.
    const std::uint64_t diff = *read > hz ? *read - hz : hz - *read;
    // Up to 1000 Hz of difference is tolerated: for 14230000 asked, 14231000 read back passes
    // silently and 14231001 adds a warning.
    if (diff > 1000) warnings.push_back(fmt::format("le poste a relu {} MHz", format_mhz(*read)));
  }
  // Carries the frequency asked for, even when the radio read back another; the difference shows
  // only in the warning.
  FrequencySet result{hz, std::nullopt};
  if (!warnings.empty()) result.warning = core::join(warnings, " ; ");
  return result;
}

// Returns what the radio reports after any setting, not what was asked, and compares nothing.
// Unlike in set_frequency_checked, a failed read is an error here even if the setting succeeded.
core::Result<std::uint64_t> query_frequency(const RigLinkConfig& config, std::optional<std::uint64_t> hz) {
  if (hz) {
    if (auto r = check_frequency_range(*hz); !r) return core::fail(r.error());
  }
  auto link = connect(config);
  if (!link) return core::fail(link.error());
  if (hz) {
    if (auto s = (*link)->set_frequency(*hz); !s) return core::fail(s.error());
  }
  auto read = (*link)->get_frequency();
  link->reset();  // the link is dropped before the answer is handed back
  return read;
}

}  // namespace rig
