// A profile in which every one of the 74 fields differs from the default, for round trips.
#pragma once

#include <limits>

#include "profile/station.hpp"

namespace test_profile {

// Starts from a default Station and overwrites it field by field. A field added to Station needs a
// line here too: left at its default, it would compare equal after a round trip even if the reader
// or writer dropped it. All ten credentials are non-empty, which the entry count in
// profile_store_test.cpp relies on.
inline station::Station changed_station() {
  using station::LogTarget;
  station::Station s;
  s.callsign = "F4ABC/P \"é\"";
  s.locator = "JN18du";
  s.backend = "Hamlib / rigctld";
  s.host = "192.168.1.20";
  // Top of the 16-bit range; tracker_port below takes the bottom, 0.
  s.port = 65535;
  s.input = "Entrée USB • 1";
  s.output = "Sortie\tcasque";
  s.monitor_output = "Moniteur\\HP";
  s.monitor_volume = 0.7f;
  s.alerts = false;
  s.lead_minutes = 4294967295u;
  s.min_elevation = -2.5e-7f;
  // The largest unsigned 64-bit value, far above 2^53, so a reader that passed it through a double
  // could not return it exactly.
  s.frequency = 18446744073709551615ull;
  s.com = "/dev/ttyUSB0";
  s.baud = 115200;
  s.civ_address = "A4";
  s.radio_model = "IC-9700";
  s.omnirig_rig = 2;
  s.doppler_auto = true;
  s.doppler_nominal = 145800000;
  s.doppler_step = 25;
  s.pass_record = true;
  s.pass_keep = 0;
  s.pass_max_gb = 1e13f;
  s.arm_satellites = {{25544, "ISS", 145800000, true}, {57166, "Météor-M2 3", 137900000, false}};
  s.arm_lead_s = 120;
  s.notify_toast = false;
  s.notify_discord = true;
  s.discord_webhook = "https://discord.invalid/api/webhooks/1/abc";
  s.notify_telegram = true;
  s.telegram_token = "123456:ABC-def";
  s.telegram_chat = "-100123";
  s.map_globe = false;
  s.tracker_enabled = false;
  s.tracker_port = 0;
  s.tracker_path = "C:\\Programmes\\Tracker Morvo.exe";
  // Qrz stands twice, around Adif: the list must come back as it is, neither deduplicated nor
  // sorted.
  s.logbooks.selected = {LogTarget::Qrz, LogTarget::Adif, LogTarget::Qrz, LogTarget::Lotw};
  s.logbooks.adif_path = "/srv/log/quelmar.adi";
  s.logbooks.hrd = {"10.0.0.1", 1};
  s.logbooks.n1mm = {"", 0};
  s.logbooks.dxlog = {"dxlog.local", 3};
  s.logbooks.wintest = {"wt", 4};
  s.logbooks.winref = {"wr", 5};
  s.logbooks.log4om = {"l4", 6};
  s.logbooks.log32 = {"l32", 7};
  s.logbooks.eqsl_user = "eu";
  s.logbooks.eqsl_password = "ep";
  s.logbooks.eqsl_nickname = "en";
  s.logbooks.clublog_email = "c@e.invalid";
  s.logbooks.clublog_password = "cp";
  s.logbooks.clublog_api = "ca";
  s.logbooks.wavelog_url = "https://wl.invalid";
  s.logbooks.wavelog_key = "wk";
  s.logbooks.wavelog_station = "3";
  s.logbooks.qrz_key = "qk";
  s.logbooks.lotw_tqsl = "/usr/bin/tqsl";
  s.logbooks.lotw_station = "Maison";
  s.logbooks.lotw_password = "lp";
  s.callbook = {false, "qu", "qp", "hu", "hp"};
  s.qsy_mode = false;
  s.iss_437 = true;
  s.receiver_only = true;
  s.orbital_data = "ISS (ZARYA)\n1 25544U 98067A   24001.5 …\n2 25544  51.6\n";
  s.meteo_orbital_data = "[{\"OBJECT_NAME\":\"METEOR\"}]";
  s.meteo_fetch = std::numeric_limits<std::int64_t>::min();
  s.satellite_id = 43017;
  s.orbit_fetch = {-5, std::numeric_limits<std::int64_t>::max()};
  s.sstv_clock_ppm = -1234.5678901234;
  s.sstv_rx_gain_db = 12.3f;
  s.ui_scale = 1.25f;
  s.sstv_auto_clock = false;
  s.sstv_auto_slant = false;
  s.voice_input = "Micro";
  s.voice_bitrate = std::numeric_limits<std::int32_t>::min();
  s.drm_part_kb = 2;
  s.sstv_auto_save = false;
  s.sstv_keep_partial = false;
  s.sstv_tx_mode = 255;
  // Positional, in the order choice_debug prints the fields, from mode to rate. Moving a member of
  // Choice shifts these values, and neighbours of like type would still compile.
  s.drm_tx = {0, 64, false, 0, true, 4, 90, true, false, true, "CQ \x1b", true, "73\n", 2, true, 3};
  s.drm_listen = true;
  // wf_end is false while its text is "fin": a text has to survive even when its switch is off.
  s.turbo_tx = {2, 4, true, 5, false, 0, 10, false, true, false, "", false, "fin", 1, false, 0};
  s.turbo_listen = true;
  s.rig_follow = false;
  s.sstv_tx_level = 0.01f;
  s.sstv_tx_cat = false;
  s.sstv_tx_lead_ms = 3000;
  s.sstv_fsk_id = true;
  s.sstv_cw_id = true;
  s.sstv_cw_text = "DE {CALL} K";
  s.sstv_cw_wpm = 40;
  s.sstv_cw_hz = 2700;
  s.sstv_tx_tail_ms = 0;
  // Zero is a set value and must stay distinct from the default, an empty optional.
  s.sstv_mode_vis = 0;
  s.sstv_clock_device = "Entrée USB • 1";
  // The names are map keys: one spelled like a profile field and an empty one must both survive.
  s.sstv_clock_calibrations = {{"Entrée USB • 1", -1234.5678901234}, {"callsign", 1e16}, {"", 0.00001}};
  return s;
}

}  // namespace test_profile
