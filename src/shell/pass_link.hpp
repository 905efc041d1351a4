// Pictures stored in the gallery tied to the pass they were received in.
#pragma once

namespace quelmar {
class StationApp;
}

namespace quelmar::main {

// Takes every stored picture awaiting a pass link: each one linked by the pass recorder is counted
// in the running armed pass and its link stored in the gallery entry; a failed entry rewrite is
// journaled as "Lien image / passage : {}".
void report_pass_link(StationApp& app);

}  // namespace quelmar::main
