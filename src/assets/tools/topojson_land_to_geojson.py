#!/usr/bin/env python3
"""Converts the TopoJSON land outlines of the npm package world-atlas (land-110m.json,
Natural Earth 1:110m land) into the GeoJSON FeatureCollection the program embeds:
one "Polygon" feature per polygon, rings of [longitude, latitude] in degrees.

Run once by hand:  python3 topojson_land_to_geojson.py land-110m.json ../data/ne_110m_land.geojson
"""
import json
import sys


def decode_arcs(topology):
    sx, sy = topology["transform"]["scale"]
    tx, ty = topology["transform"]["translate"]
    arcs = []
    for arc in topology["arcs"]:
        x = y = 0
        points = []
        for dx, dy in arc:  # delta-encoded, quantised positions
            x += dx
            y += dy
            points.append((x * sx + tx, y * sy + ty))
        arcs.append(points)
    return arcs


def ring_points(arcs, indices):
    points = []
    for index in indices:
        arc = arcs[index] if index >= 0 else list(reversed(arcs[~index]))
        # Consecutive arcs share their joining point; keep it once.
        points.extend(arc if not points else arc[1:])
    return points


def number(value):
    text = f"{value:.6f}".rstrip("0").rstrip(".")
    return "0" if text in ("-0", "") else text


def main():
    source, target = sys.argv[1], sys.argv[2]
    with open(source, encoding="utf-8") as f:
        topology = json.load(f)
    arcs = decode_arcs(topology)
    polygons = []
    for geometry in topology["objects"]["land"]["geometries"]:
        if geometry["type"] == "Polygon":
            polygons.append(geometry["arcs"])
        elif geometry["type"] == "MultiPolygon":
            polygons.extend(geometry["arcs"])
    features = []
    for polygon in polygons:
        rings = []
        for ring in polygon:
            rings.append("[" + ",".join(f"[{number(x)},{number(y)}]" for x, y in ring_points(arcs, ring)) + "]")
        features.append('{"type":"Feature","properties":{},"geometry":{"type":"Polygon","coordinates":['
                        + ",".join(rings) + "]}}")
    text = ('{"type":"FeatureCollection","name":"ne_110m_land",'
            '"crs":{"type":"name","properties":{"name":"urn:ogc:def:crs:OGC:1.3:CRS84"}},"features":[\n'
            + ",\n".join(features) + "\n]}\n")
    with open(target, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
