// The body of every frame, main::run_frame, as its steps in their fixed order: each step is one
// function of the frame_steps namespace, given the application, the context and the frame's own
// values. A step whose subsystem is not there yet is empty; it is filled in its place.
#pragma once

#include <optional>
#include <vector>

#include "tracking/arming.hpp"
#include "ui/gui.hpp"

namespace quelmar {
class StationApp;
}

namespace quelmar::main {

// Values that live for one frame.
struct FrameValues {
  bool save_request = false;                        // raised by the profile box; returned
  bool sstv_jump = false;                           // step 10 switched to the SSTV workshop: shown from its top
  std::vector<arming::ArmingEvent> arming_outcome;  // step 13 → step 14
  std::optional<bool> sstv_reception;               // complete flag of the last picture taken in step 8
};

// A transmission is running: the SSTV transmit side is busy (preparing, on the air, releasing PTT)
// or a digital workshop is on the air. Each transmit path refuses to start while another one is.
bool transmission_running(const StationApp& app);

// The frame; returns whether the user asked to save the profile.
bool run_frame(StationApp& app, ui::GuiContext& ctx);

namespace frame_steps {

void interface_scale(StationApp& app, ui::GuiContext& ctx, FrameValues& frame);               //  1
void page_accent(StationApp& app, ui::GuiContext& ctx, FrameValues& frame);                   //  2
void update_announcement(StationApp& app, ui::GuiContext& ctx, FrameValues& frame);           //  3
void log_settings_window(StationApp& app, ui::GuiContext& ctx, FrameValues& frame);           //  4
void qso_log_window(StationApp& app, ui::GuiContext& ctx, FrameValues& frame);                //  5
void receive_cells(StationApp& app, ui::GuiContext& ctx, FrameValues& frame);                 //  6
void transmit_panel(StationApp& app, ui::GuiContext& ctx, FrameValues& frame);                //  7
void sstv_receive_intake(StationApp& app, ui::GuiContext& ctx, FrameValues& frame);           //  8
void digital_workshops(StationApp& app, ui::GuiContext& ctx, FrameValues& frame);             //  9
void reception_after_transmission(StationApp& app, ui::GuiContext& ctx, FrameValues& frame);  // 10
void monitor_gain(StationApp& app, ui::GuiContext& ctx, FrameValues& frame);                  // 11
void tracking(StationApp& app, ui::GuiContext& ctx, FrameValues& frame);                      // 12
void armed_passes(StationApp& app, ui::GuiContext& ctx, FrameValues& frame);                  // 13
void arming_actions(StationApp& app, ui::GuiContext& ctx, FrameValues& frame);                // 14
void transmit_notice(StationApp& app, ui::GuiContext& ctx, FrameValues& frame);               // 15
void pass_recording(StationApp& app, ui::GuiContext& ctx, FrameValues& frame);                // 16
void pass_links(StationApp& app, ui::GuiContext& ctx, FrameValues& frame);                    // 17
void notification_results(StationApp& app, ui::GuiContext& ctx, FrameValues& frame);          // 18
void pass_context(StationApp& app, ui::GuiContext& ctx, FrameValues& frame);                  // 19
void tracker_spots(StationApp& app, ui::GuiContext& ctx, FrameValues& frame);                 // 20
void qso_log_request_and_lookups(StationApp& app, ui::GuiContext& ctx, FrameValues& frame);   // 21
void tracker_program_choice(StationApp& app, ui::GuiContext& ctx, FrameValues& frame);        // 22
void rig_frequency_copy(StationApp& app, ui::GuiContext& ctx, FrameValues& frame);            // 23
void frequency_change_request(StationApp& app, ui::GuiContext& ctx, FrameValues& frame);      // 24
void pass_wav_decoding(StationApp& app, ui::GuiContext& ctx, FrameValues& frame);             // 25
void pass_journal_lines(StationApp& app, ui::GuiContext& ctx, FrameValues& frame);            // 26
void weather_workshop(StationApp& app, ui::GuiContext& ctx, FrameValues& frame);              // 27
void doppler_and_rig_poll(StationApp& app, ui::GuiContext& ctx, FrameValues& frame);          // 28
void report_proposal(StationApp& app, ui::GuiContext& ctx, FrameValues& frame);               // 29
void repaint_every_second(StationApp& app, ui::GuiContext& ctx, FrameValues& frame);          // 30
void receive_monitor_status(StationApp& app, ui::GuiContext& ctx, FrameValues& frame);        // 31
void rig_reports(StationApp& app, ui::GuiContext& ctx, FrameValues& frame);                   // 32
void journal_trim(StationApp& app, ui::GuiContext& ctx, FrameValues& frame);                  // 33
void panels(StationApp& app, ui::GuiContext& ctx, FrameValues& frame);                        // 34
void announcement_window(StationApp& app, ui::GuiContext& ctx, FrameValues& frame);           // 35
bool save_request(StationApp& app, ui::GuiContext& ctx, FrameValues& frame);                  // 36

}  // namespace frame_steps

}  // namespace quelmar::main
