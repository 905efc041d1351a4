#include "tracking/tracking.hpp"

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tracking/catalogue.hpp"
#include "tracking/locator_frequency.hpp"
#include "tracking/orbit.hpp"
#include "tracking/sgp4.hpp"

namespace {

using namespace std::chrono_literals;
using tracking::MonoInstant;

constexpr const char* kIss =
    "ISS (ZARYA)\n"
    "1 25544U 98067A   08264.51782528 -.00002182  00000-0 -11606-4 0  2927\n"
    "2 25544  51.6416 247.4627 0006703 130.5360 325.0288 15.72125391563537\n";
constexpr const char* kMolniya =
    "MOLNIYA 1-36\n"
    "1 09880U 77021A   06176.56157475  .00000421  00000-0  10000-3 0  9814\n"
    "2 09880  64.5968 349.3786 7069051 270.0229  16.3320  2.00813614112380\n";
constexpr const char* kParis = "JN18DU";

const orbit::CatalogueSatellite& iss() {
  static const orbit::CatalogueSatellite s = [] {
    auto sats = tracking::parse_catalogue(kIss);
    return sats->front();
  }();
  return s;
}

// Both clocks of the state, moved by the test.
struct Times {
  MonoInstant mono = MonoInstant{} + 1000h;
  core::TimePoint utc{};
};

class Tracking : public ::testing::Test {
 protected:
  void SetUp() override {
    profile.locator = kParis;
    profile.orbital_data = kIss;
    times->utc = iss().elements.epoch + 1h;
    state = make_state();
  }

  tracking::TrackingState make_state() {
    auto t = times;
    auto s = tracking::new_tracking_state(profile, {[t] { return t->mono; }, [t] { return t->utc; }});
    s.start_pass_worker = [this](tracking::PassJob job) {
      jobs.push_back(std::move(job));
      return core::Status{};
    };
    return s;
  }
  // Moves both clocks on, then runs one tracking step.
  void step(std::chrono::milliseconds d = 1000ms) {
    times->mono += d;
    times->utc += d;
    tracking::update_tracking(state, profile);
  }
  // The pass workers started so far, run now in start order.
  void run_jobs() {
    auto started = std::move(jobs);
    jobs.clear();
    for (auto& job : started) tracking::predict_passes_worker(std::move(job));
  }
  // The first ISS pass above `threshold` after the elements' epoch, seen from Paris, that rises
  // above 20°.
  static orbit::PredictedPass first_pass(double threshold = 10.0) {
    const auto paris = *tracking::locator_to_lat_lon(kParis);
    const auto passes = orbit::predict_passes(iss(), iss().elements.epoch + 1h, paris.first, paris.second, threshold);
    EXPECT_TRUE(passes && !passes->empty());
    for (const auto& p : *passes)
      if (!p.started_above && p.los && p.max_elevation > 20) return p;
    ADD_FAILURE() << "no ISS pass above 20°";
    return passes->front();
  }
  // The clocks set to `utc`, a second after the last step, then one step.
  void at(core::TimePoint utc) {
    times->mono += 1s;
    times->utc = utc;
    tracking::update_tracking(state, profile);
  }

  station::Station profile;
  std::shared_ptr<Times> times = std::make_shared<Times>();
  std::vector<tracking::PassJob> jobs;
  tracking::TrackingState state;
};

TEST_F(Tracking, StoredCatalogueAtStartUp) {
  struct Case {
    const char* name;
    std::string stored;
    std::string status;
    std::size_t satellites;
  } cases[] = {
      {"none", "", "Charger un catalogue pour commencer", 0},
      {"readable", kIss, "Catalogue local chargé", 1},
      {"no longer readable", "ISS (ZARYA)\n1 25544U 98067A   08264.51782528 -.00002182  00000-0 -11606-4 0  2927\n",
       "TLE incomplet : deux lignes orbitales sont nécessaires", 0},
      {"not OMM", "[{\"NORAD_CAT_ID\": }]", "", 0},
  };
  for (const auto& c : cases) {
    profile.orbital_data = c.stored;
    const auto s = make_state();
    if (c.status.empty())
      EXPECT_TRUE(s.status.starts_with("OMM invalide : ")) << c.name << ": " << s.status;
    else
      EXPECT_EQ(s.status, c.status) << c.name;
    EXPECT_EQ(s.catalogue.size(), c.satellites) << c.name;
    EXPECT_EQ(s.nominal_hz, profile.doppler_nominal);
    EXPECT_FALSE(s.look_angles || s.predicting || s.downloading || s.doppler_active) << c.name;
  }
  // The stored text is left as it was for the next save.
  EXPECT_EQ(profile.orbital_data, cases[3].stored);

  // An unreadable catalogue tracks nothing: no position, no pass search.
  state = make_state();
  step();
  EXPECT_FALSE(state.look_angles);
  EXPECT_TRUE(jobs.empty());
}

TEST_F(Tracking, RefreshOnceASecondAndOnePassWorkerAtATime) {
  tracking::update_tracking(state, profile);  // the first frame refreshes and predicts at once
  ASSERT_TRUE(state.look_angles);
  EXPECT_EQ(state.ground_track.size(), 106u);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_TRUE(state.predicting);
  EXPECT_EQ(jobs[0].threshold, 10.0);
  EXPECT_EQ(jobs[0].start, times->utc);
  EXPECT_EQ(jobs[0].inputs, fmt::format("25544|JN18DU|10|{}", kIss));

  // Frames every 100 ms for 3.05 s: three refreshes, and no second worker while the first runs.
  int refreshes = 0;
  for (int i = 0; i < 30; ++i) {
    const auto before = state.last_position_refresh;
    step(100ms);
    refreshes += state.last_position_refresh != before;
  }
  EXPECT_EQ(refreshes, 3);
  EXPECT_EQ(jobs.size(), 1u);

  // The answer lands at the next frame; the next search comes 60 s after the first one.
  run_jobs();
  tracking::update_tracking(state, profile);
  EXPECT_FALSE(state.predicting);
  EXPECT_FALSE(state.passes.empty());
  for (int i = 0; i < 56; ++i) step();
  EXPECT_TRUE(jobs.empty());
  step();
  EXPECT_EQ(jobs.size(), 1u);

  // The ground track: 15 minutes behind to 90 ahead, the first point where the satellite was.
  const auto then = orbit::look_angles(iss(), times->utc - 15min, 0, 0);
  EXPECT_FLOAT_EQ(state.ground_track.front().first, static_cast<float>(then->longitude));
  EXPECT_FLOAT_EQ(state.ground_track.front().second, static_cast<float>(then->latitude));
}

TEST_F(Tracking, ImportedCatalogues) {
  step();
  run_jobs();
  step();
  ASSERT_FALSE(state.passes.empty());

  // A catalogue without the tracked satellite: tracking moves to its first entry.
  const std::string text = std::string(kMolniya) + kIss;
  profile.satellite_id = 12345;
  tracking::apply_catalogue(state, text, profile);
  EXPECT_EQ(state.status, "2 satellites chargés");
  EXPECT_EQ(profile.satellite_id, 9880u);
  EXPECT_EQ(profile.orbital_data, text);
  EXPECT_TRUE(state.passes.empty() && state.ground_track.empty() && state.pass_inputs.empty());
  EXPECT_FALSE(state.look_angles);

  // One that keeps the tracked satellite keeps the choice.
  profile.satellite_id = 25544;
  tracking::apply_catalogue(state, kIss, profile);
  EXPECT_EQ(state.status, "1 satellites chargés");
  EXPECT_EQ(profile.satellite_id, 25544u);

  // A refused text changes nothing but the status.
  tracking::apply_catalogue(state, "pas un catalogue", profile);
  EXPECT_EQ(state.status, "Import refusé : TLE incomplet : deux lignes orbitales sont nécessaires");
  EXPECT_EQ(state.catalogue.size(), 1u);
  EXPECT_EQ(profile.orbital_data, kIss);

  // A download: a text is applied, an error keeps the catalogue.
  state.downloading = true;
  (void)state.sender.send({tracking::TrackingMessage::Catalogue{core::fail("délai dépassé")}});
  step();
  EXPECT_FALSE(state.downloading);
  EXPECT_EQ(state.status, "Téléchargement échoué : délai dépassé. Catalogue précédent conservé.");
  EXPECT_EQ(state.catalogue.size(), 1u);
  (void)state.sender.send({tracking::TrackingMessage::Catalogue{std::string(kMolniya) + kIss}});
  step();
  EXPECT_EQ(state.status, "2 satellites chargés");
}

TEST_F(Tracking, ThresholdChangeDropsTheOlderAnswer) {
  step();
  ASSERT_EQ(jobs.size(), 1u);
  auto older = std::move(jobs);
  jobs.clear();
  run_jobs();

  profile.min_elevation = 15.0f;
  step();
  EXPECT_TRUE(state.passes.empty());
  EXPECT_TRUE(jobs.empty());  // the first search still runs
  EXPECT_EQ(state.pass_inputs, fmt::format("25544|JN18DU|15|{}", kIss));

  tracking::predict_passes_worker(std::move(older[0]));  // computed for 10°
  step();
  EXPECT_TRUE(state.passes.empty());
  // Its answer ends the first search: the new one starts at this refresh, at once.
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_TRUE(state.predicting);
  EXPECT_EQ(jobs[0].threshold, 15.0);
  run_jobs();
  step();
  ASSERT_FALSE(state.passes.empty());
  for (const auto& p : state.passes) EXPECT_GE(p.max_elevation, 15.0);

  // A pass search that fails keeps the list.
  const auto kept = state.passes.size();
  (void)state.sender.send({tracking::TrackingMessage::Passes{state.pass_inputs, core::fail("hors limites")}});
  step();
  EXPECT_EQ(state.status, "Calcul des passages : hors limites");
  EXPECT_EQ(state.passes.size(), kept);
}

TEST_F(Tracking, PassAlert) {
  const auto pass = first_pass();
  step();
  run_jobs();
  step();
  ASSERT_FALSE(state.passes.empty());

  struct Case {
    const char* name;
    std::chrono::milliseconds before_aos;
    bool alerts;
    std::string alert;
  } cases[] = {
      {"4 min 30 s before", 270s, true, "ISS (ZARYA) approche du QTH : passage dans 4 min 30 s"},
      {"exactly 5 min before", 300s, true, "ISS (ZARYA) approche du QTH : passage dans 5 min 0 s"},
      {"5 min 1 s before", 301s, true, ""},
      {"at AOS", 0s, true, "ISS (ZARYA) : passage en cours au-dessus de 10°"},
      {"during the pass", -120s, true, "ISS (ZARYA) : passage en cours au-dessus de 10°"},
      {"alerts off", 270s, false, ""},
  };
  for (const auto& c : cases) {
    profile.alerts = c.alerts;
    at(pass.aos - c.before_aos);
    EXPECT_EQ(state.alert, c.alert) << c.name;
  }
  // After the pass the next one, an orbit later, is the subject; without a locator there is no alert.
  profile.alerts = true;
  at(*pass.los + 1s);
  EXPECT_EQ(state.alert, "");
  profile.locator = "";
  at(pass.aos - 60s);
  EXPECT_EQ(state.alert, "");
}

TEST_F(Tracking, ElementsMoreThanFourteenDaysAwayGiveOnlyThePosition) {
  profile.doppler_auto = true;
  struct Case {
    const char* name;
    std::chrono::milliseconds from_epoch;
    bool fresh;
  } cases[] = {
      {"14.5 days old", 14 * 24h + 12h, false},
      {"14.5 days ahead", -(14 * 24h + 12h), false},
      {"13.9 days old", 13 * 24h + 21h, true},
  };
  for (const auto& c : cases) {
    times->utc = iss().elements.epoch + c.from_epoch;
    state = make_state();
    jobs.clear();
    tracking::update_tracking(state, profile);
    ASSERT_TRUE(state.look_angles) << c.name;
    EXPECT_EQ(state.ground_track.size(), 106u) << c.name;
    EXPECT_EQ(jobs.size(), c.fresh ? 1u : 0u) << c.name;
    // Stale elements: a pass list from before is emptied, and no Doppler even above the horizon.
    state.passes = {orbit::PredictedPass{30, times->utc + 60s, times->utc + 600s, false}};
    state.look_angles->elevation = 45;
    times->mono += 1s;
    tracking::update_tracking(state, profile);
    EXPECT_EQ(state.passes.empty(), !c.fresh) << c.name;
    EXPECT_EQ(state.alert.empty(), !c.fresh) << c.name;
    state.look_angles->elevation = 45;
    EXPECT_EQ(tracking::doppler_frequency(state, profile).has_value(), c.fresh) << c.name;
  }
}

// Greenwich mean sidereal time (IAU 1982), radians, from the Julian date in UT1.
double gmst(core::TimePoint t) {
  const double jd = static_cast<double>(core::unix_millis(t)) / 86'400'000.0 + 2440587.5;
  const double tut1 = (jd - 2451545.0) / 36525.0;
  double s =
      -6.2e-6 * tut1 * tut1 * tut1 + 0.093104 * tut1 * tut1 + (876600.0 * 3600 + 8640184.812866) * tut1 + 67310.54841;
  double theta = std::fmod(s * M_PI / 180.0 / 240.0, 2 * M_PI);
  return theta < 0 ? theta + 2 * M_PI : theta;
}

// Range rate of the satellite seen from the observer, m/s, in the inertial (TEME) frame: the
// observer turns with the Earth.
double range_rate(core::TimePoint t, double lat_deg, double lon_deg) {
  const auto minutes = sgp4::minutes_since_epoch(iss().propagator, t);
  const auto sat = sgp4::propagate(iss().propagator, *minutes);
  constexpr double a = 6378.137, f = 1 / 298.257223563, omega = 7.292115146706979e-5;
  const double e2 = f * (2 - f), phi = lat_deg * M_PI / 180, lambda = lon_deg * M_PI / 180;
  const double n = a / std::sqrt(1 - e2 * std::sin(phi) * std::sin(phi));
  const std::array<double, 3> ecef = {n * std::cos(phi) * std::cos(lambda), n * std::cos(phi) * std::sin(lambda),
                                      n * (1 - e2) * std::sin(phi)};
  const double th = gmst(t), c = std::cos(th), s = std::sin(th);
  const std::array<double, 3> obs = {ecef[0] * c - ecef[1] * s, ecef[0] * s + ecef[1] * c, ecef[2]};
  const std::array<double, 3> obs_v = {-omega * obs[1], omega * obs[0], 0};
  double dot = 0, range2 = 0;
  for (int i = 0; i < 3; ++i) {
    const double rho = sat->position[i] - obs[i];
    dot += rho * (sat->velocity[i] - obs_v[i]);
    range2 += rho * rho;
  }
  return dot / std::sqrt(range2) * 1000.0;
}

TEST_F(Tracking, DopplerFollowsTheRangeRateOverAPass) {
  const auto pass = first_pass(0.0);
  const auto paris = *tracking::locator_to_lat_lon(kParis);
  const double f0 = static_cast<double>(profile.doppler_nominal);
  int samples = 0;
  std::uint64_t first = 0, last = 0;
  for (auto t = pass.aos + 1s; t < *pass.los; t += 15s) {
    at(t);
    const auto f = tracking::doppler_frequency(state, profile);
    ASSERT_TRUE(f) << core::format_iso_utc(t);
    const double v = range_rate(t, paris.first, paris.second);
    const double expected = std::round((f0 - v * f0 / 299'792'458.0) / 10.0) * 10.0;
    EXPECT_LE(std::fabs(static_cast<double>(*f) - expected), 10.0) << core::format_iso_utc(t) << " v " << v;
    EXPECT_EQ(*f % 10, 0u);
    if (!samples) first = *f;
    last = *f;
    ++samples;
  }
  EXPECT_GT(samples, 10);
  // Coming closer at AOS, going away at LOS: about ±10 kHz at 437 MHz.
  EXPECT_GT(first, profile.doppler_nominal + 5000);
  EXPECT_LT(last, profile.doppler_nominal - 5000);

  // Below the geometric horizon, or without a locator: nothing.
  at(pass.aos - 30s);
  EXPECT_FALSE(tracking::doppler_frequency(state, profile));
  at(pass.aos + 60s);
  profile.locator = "";
  EXPECT_FALSE(tracking::doppler_frequency(state, profile));
}

TEST_F(Tracking, DopplerRetunes) {
  const auto pass = first_pass(0.0);
  profile.doppler_auto = true;
  const auto check = [&] { return tracking::update_doppler(state, profile); };

  at(pass.aos - 30s);
  ASSERT_LT(state.look_angles->elevation, 0.0);
  EXPECT_EQ(check(), tracking::Retune{});
  EXPECT_EQ(state.doppler_status, "En attente du prochain passage");

  // Risen: the first check retunes at once.
  at(pass.aos + 30s);
  const auto f = tracking::doppler_frequency(state, profile);
  ASSERT_TRUE(f);
  EXPECT_EQ(check(), (tracking::Retune{true, *f}));
  EXPECT_TRUE(state.doppler_active);
  tracking::report_retune(state, *f);
  EXPECT_EQ(state.doppler_status, fmt::format("Poste réglé à {:.6f} MHz (Doppler +{} Hz)",
                                              static_cast<double>(*f) / 1e6, *f - profile.doppler_nominal));
  // Not again within the second.
  EXPECT_EQ(check(), tracking::Retune{});

  // The step rule, from the last commanded frequency (values below 10 act as 10).
  struct Case {
    std::uint32_t step;
    std::uint64_t shift;
    bool retune;
  } cases[] = {{500, 499, false}, {500, 500, true}, {5, 7, false}, {5, 9, false}, {5, 10, true}, {0, 10, true}};
  for (const auto& c : cases) {
    profile.doppler_step = c.step;
    times->mono += 1s;
    state.last_commanded_hz = *f - c.shift;
    const auto r = check();
    EXPECT_EQ(r.retune, c.retune) << c.step << " Hz step, " << c.shift << " Hz shift";
    // A shift below the step leaves the timer: the test repeats next frame.
    if (!c.retune) {
      EXPECT_LE(state.next_doppler_check, times->mono);
    }
  }

  // A refused retune: the status, then a new attempt 5 s later whatever the step.
  profile.doppler_step = 500;
  tracking::report_retune_error(state, "Connexion refusée");
  EXPECT_EQ(state.doppler_status, "Correction impossible : Connexion refusée");
  EXPECT_FALSE(state.last_commanded_hz);
  EXPECT_TRUE(state.doppler_active);
  times->mono += 4900ms;
  EXPECT_EQ(check(), tracking::Retune{});
  times->mono += 100ms;
  EXPECT_EQ(check(), (tracking::Retune{true, *f}));

  // The pass ends: back to the nominal frequency; a refused return is made again 5 s later.
  at(*pass.los + 30s);
  EXPECT_EQ(check(), (tracking::Retune{true, profile.doppler_nominal}));
  EXPECT_FALSE(state.doppler_active);
  tracking::report_retune_error(state, "Connexion refusée");
  EXPECT_EQ(state.doppler_status, "Correction impossible : Connexion refusée");
  times->mono += 4900ms;
  EXPECT_EQ(check(), tracking::Retune{});
  times->mono += 100ms;
  EXPECT_EQ(check(), (tracking::Retune{true, profile.doppler_nominal}));
  tracking::report_retune(state, profile.doppler_nominal);
  EXPECT_EQ(state.doppler_status, "Fin de passage : poste remis à 437.550000 MHz");
  times->mono += 1s;
  EXPECT_EQ(check(), tracking::Retune{});

  // Switched off while active: the rig is left where it is.
  at(pass.aos + 30s);
  ASSERT_TRUE(check().retune);
  profile.doppler_auto = false;
  EXPECT_EQ(check(), tracking::Retune{});
  EXPECT_FALSE(state.doppler_active || state.last_commanded_hz);
  EXPECT_EQ(state.doppler_status, "Correction automatique arrêtée");

  // The shell's return at the end of an armed pass comes first, even with Doppler off.
  state.pending_return_hz = 145'800'000;
  times->mono += 1s;
  EXPECT_EQ(check(), (tracking::Retune{true, 145'800'000}));
  EXPECT_FALSE(state.pending_return_hz);
  EXPECT_EQ(state.nominal_hz, 145'800'000u);
  tracking::report_retune(state, 145'800'000);
  EXPECT_EQ(state.doppler_status, "Fin de passage : poste remis à 145.800000 MHz");

  // A refused return that the shell asked for is made again; one it asks for meanwhile comes first.
  state.pending_return_hz = 145'800'000;
  times->mono += 1s;
  ASSERT_TRUE(check().retune);
  state.pending_return_hz = 437'550'000;
  tracking::report_retune_error(state, "RPRT -1");
  times->mono += 5s;
  EXPECT_EQ(check(), (tracking::Retune{true, 437'550'000}));
  tracking::report_retune(state, 437'550'000);
  times->mono += 1s;
  EXPECT_EQ(check(), tracking::Retune{});
}

TEST_F(Tracking, PassWorkerAnswersForItsInputs) {
  const auto paris = *tracking::locator_to_lat_lon(kParis);
  auto [sender, receiver] = core::make_channel<tracking::TrackingMessage>();
  tracking::predict_passes_worker(
      {sender, "abc", iss().elements, iss().elements.epoch + 1h, paris.first, paris.second, 10.0});
  auto broken = iss().elements;
  broken.mean_motion = 0;
  tracking::predict_passes_worker({sender, "def", broken, iss().elements.epoch, 0, 0, 10.0});
  auto one = receiver.try_recv();
  ASSERT_TRUE(one);
  const auto& passes = std::get<tracking::TrackingMessage::Passes>(one->message);
  EXPECT_EQ(passes.inputs, "abc");
  ASSERT_TRUE(passes.passes);
  EXPECT_GT(passes.passes->size(), 3u);
  auto two = receiver.try_recv();
  ASSERT_TRUE(two);
  const auto& failed = std::get<tracking::TrackingMessage::Passes>(two->message);
  EXPECT_EQ(failed.inputs, "def");
  EXPECT_FALSE(failed.passes);
  // A receiver that has gone: the send is ignored.
  receiver = {};
  tracking::predict_passes_worker({sender, "ghi", iss().elements, iss().elements.epoch, 0, 0, 10.0});
}

}  // namespace
