// Opening the QSO log's dialog from the application's state.
#pragma once

namespace quelmar {
class StationApp;
}

namespace quelmar::main {

// The QSO log's dialog for the current correspondent, the last reception, the pass in progress and
// the working frequency, in place of any open one (whose running send goes on reporting).
void open_qso_log(StationApp& app);

}  // namespace quelmar::main
