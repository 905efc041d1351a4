// Decibels to linear amplitude factors.
#pragma once

namespace core {

// 10^(dB/20); NaN and infinities count as 0 dB.
float gain_from_db(double db);

// The receive gain setting as the factor the receive path applies: dB limited to 0 … 40 first.
float receive_gain_from_db(double db);

}  // namespace core
