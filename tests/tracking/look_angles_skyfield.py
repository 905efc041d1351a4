# Look angles of a two-line element set from python3-skyfield, as an independent check.
# Input file: line 1 and line 2 of the set, "latitude longitude" in degrees, then one UTC instant
# a line as "year month day hour minute second". Output, one line per instant:
# "azimuth elevation range_km range_rate_m_per_s". Only the timescale built into the package is
# used (its UT1 table included): nothing is downloaded.
import sys

from skyfield.api import EarthSatellite, load, wgs84

with open(sys.argv[1]) as f:
    lines = [line.strip() for line in f if line.strip()]
ts = load.timescale(builtin=True)
satellite = EarthSatellite(lines[0], lines[1], 'check', ts)
latitude, longitude = (float(v) for v in lines[2].split())
observer = wgs84.latlon(latitude, longitude, elevation_m=0.0)
out = []
for line in lines[3:]:
    y, mo, d, h, mi, s = line.split()
    t = ts.utc(int(y), int(mo), int(d), int(h), int(mi), float(s))
    seen = (satellite - observer).at(t)
    elevation, azimuth, distance = seen.altaz()
    rates = seen.frame_latlon_and_rates(observer)
    out.append('%r %r %r %r' % (azimuth.degrees, elevation.degrees, distance.km, rates[5].km_per_s * 1000.0))
print('\n'.join(out))
