#!/usr/bin/env bash
# Writes a copy of PROJ's database (proj.db) that holds only the coordinate
# systems a place needs, for the page's place module, which carries the
# database inside its WebAssembly: the full one is 8 MB of the module.
#
#   scripts/reduce-proj-db.sh FULL.db OUT.db [LIST]
#
# LIST (scripts/place-crs.txt unless given) names the EPSG codes kept. Kept
# with them: what they are made of (their base systems, datums, ellipsoids,
# prime meridians, axes, the projections of the projected ones), the
# coordinate operations between two kept systems, and the descriptions of
# all of these (areas of use, aliases, what supersedes what); the units,
# the methods and the database's own metadata stay whole. Everything else
# goes: the other systems and authorities (ESRI, IGNF...), and operations
# through systems not kept. Refuses, writing nothing, when a code of the list
# is not a coordinate system of the database.
set -euo pipefail
name=$(basename "$0")
if [[ $# -lt 2 || $# -gt 3 || $1 == --help ]]; then
    echo "usage: $name FULL.db OUT.db [LIST]" >&2
    exit 2
fi
full=$1 out=$2
list=${3:-$(dirname "$0")/place-crs.txt}
[[ -r $full ]] || { echo "$name: cannot read $full" >&2; exit 1; }
[[ -r $list ]] || { echo "$name: cannot read $list" >&2; exit 1; }

# The list's codes, one a line, ranges spelt out.
codes=$(sed 's/#.*//' "$list" | awk -v list="$list" -v name="$name" '
    NF == 0 { next }
    NF > 1 || $1 !~ /^[0-9]+(-[0-9]+)?$/ { printf "%s: %s: line %d is not a code or a range: %s\n", name, list, NR, $0 > "/dev/stderr"; bad = 1; exit }
    { n = split($1, r, "-"); last = n == 2 ? r[2] : r[1]; for (c = r[1]; c <= last; c++) print c }
    END { exit bad }')

work=$(mktemp "$out.XXXXXX")
trap 'rm -f "$work" "$work.sql"' EXIT
cp "$full" "$work"
chmod u+w "$work"
{
    echo "CREATE TEMP TABLE listed(code TEXT PRIMARY KEY);"
    echo "BEGIN;"
    for code in $codes; do echo "INSERT OR IGNORE INTO listed VALUES('$code');"; done
    echo "COMMIT;"
} >"$work.sql"
# Every listed code must be a coordinate system of the database.
unknown=$( (cat "$work.sql"; echo "SELECT 'EPSG:' || code FROM listed WHERE code NOT IN
    (SELECT code FROM crs_view WHERE auth_name = 'EPSG');") | sqlite3 "$work")
if [[ -n $unknown ]]; then
    rm -f "$work.sql"
    echo "$name: not coordinate systems of $full: ${unknown//$'\n'/ }" >&2
    exit 1
fi
cat >>"$work.sql" <<'SQL'
.bail on
-- The systems kept: the listed ones and those they are built on.
CREATE TEMP TABLE kept(auth_name TEXT, code TEXT, PRIMARY KEY (auth_name, code));
INSERT INTO kept SELECT 'EPSG', code FROM listed;
INSERT OR IGNORE INTO kept SELECT horiz_crs_auth_name, horiz_crs_code FROM compound_crs
    WHERE (auth_name, code) IN kept;
INSERT OR IGNORE INTO kept SELECT vertical_crs_auth_name, vertical_crs_code FROM compound_crs
    WHERE (auth_name, code) IN kept;
INSERT OR IGNORE INTO kept SELECT geodetic_crs_auth_name, geodetic_crs_code FROM projected_crs
    WHERE (auth_name, code) IN kept;

BEGIN;
DELETE FROM compound_crs WHERE (auth_name, code) NOT IN kept;
DELETE FROM projected_crs WHERE (auth_name, code) NOT IN kept;
DELETE FROM geodetic_crs WHERE (auth_name, code) NOT IN kept;
DELETE FROM vertical_crs WHERE (auth_name, code) NOT IN kept;
DELETE FROM conversion_table WHERE (auth_name, code) NOT IN
    (SELECT conversion_auth_name, conversion_code FROM projected_crs);

-- Operations between two kept systems only; none through another one.
DELETE FROM helmert_transformation_table WHERE (source_crs_auth_name, source_crs_code) NOT IN kept
    OR (target_crs_auth_name, target_crs_code) NOT IN kept;
DELETE FROM grid_transformation WHERE (source_crs_auth_name, source_crs_code) NOT IN kept
    OR (target_crs_auth_name, target_crs_code) NOT IN kept;
DELETE FROM other_transformation WHERE (source_crs_auth_name, source_crs_code) NOT IN kept
    OR (target_crs_auth_name, target_crs_code) NOT IN kept;
DELETE FROM concatenated_operation;
DELETE FROM concatenated_operation_step;
DELETE FROM geoid_model WHERE (operation_auth_name, operation_code) NOT IN
    (SELECT auth_name, code FROM coordinate_operation_view);
DELETE FROM grid_alternatives WHERE proj_grid_name NOT IN (SELECT DISTINCT grid_name FROM grid_transformation);

-- What the kept systems are made of.
DELETE FROM geodetic_datum_ensemble_member WHERE (ensemble_auth_name, ensemble_code) NOT IN
    (SELECT datum_auth_name, datum_code FROM geodetic_crs);
DELETE FROM geodetic_datum WHERE (auth_name, code) NOT IN (SELECT datum_auth_name, datum_code FROM geodetic_crs)
    AND (auth_name, code) NOT IN (SELECT member_auth_name, member_code FROM geodetic_datum_ensemble_member);
DELETE FROM vertical_datum_ensemble_member WHERE (ensemble_auth_name, ensemble_code) NOT IN
    (SELECT datum_auth_name, datum_code FROM vertical_crs);
DELETE FROM vertical_datum WHERE (auth_name, code) NOT IN (SELECT datum_auth_name, datum_code FROM vertical_crs)
    AND (auth_name, code) NOT IN (SELECT member_auth_name, member_code FROM vertical_datum_ensemble_member);
DELETE FROM ellipsoid WHERE (auth_name, code) NOT IN (SELECT ellipsoid_auth_name, ellipsoid_code FROM geodetic_datum);
DELETE FROM prime_meridian WHERE (auth_name, code) NOT IN
    (SELECT prime_meridian_auth_name, prime_meridian_code FROM geodetic_datum);
DELETE FROM coordinate_system WHERE (auth_name, code) NOT IN
    (SELECT coordinate_system_auth_name, coordinate_system_code FROM geodetic_crs
     UNION SELECT coordinate_system_auth_name, coordinate_system_code FROM projected_crs
     UNION SELECT coordinate_system_auth_name, coordinate_system_code FROM vertical_crs);
DELETE FROM axis WHERE (coordinate_system_auth_name, coordinate_system_code) NOT IN
    (SELECT auth_name, code FROM coordinate_system);

-- Their descriptions: areas and scopes of use, aliases, supersessions.
CREATE TEMP TABLE objects AS SELECT table_name, auth_name, code FROM object_view;
CREATE INDEX temp.objects_key ON objects(table_name, auth_name, code);
DELETE FROM usage WHERE (object_table_name, object_auth_name, object_code) NOT IN objects;
DELETE FROM alias_name WHERE (table_name, auth_name, code) NOT IN objects;
DELETE FROM supersession WHERE (superseded_table_name, superseded_auth_name, superseded_code) NOT IN objects
    OR (replacement_table_name, replacement_auth_name, replacement_code) NOT IN objects;
DELETE FROM deprecation WHERE (table_name, deprecated_auth_name, deprecated_code) NOT IN objects;
DELETE FROM extent WHERE (auth_name, code) NOT IN (SELECT extent_auth_name, extent_code FROM usage);
DELETE FROM scope WHERE (auth_name, code) NOT IN (SELECT scope_auth_name, scope_code FROM usage);
COMMIT;

-- What is left must still hang together.
SELECT 'a kept system lost a part: ' || table_name || ' ' || auth_name || ':' || code FROM crs_view c
    WHERE (table_name = 'geodetic_crs' AND NOT EXISTS
              (SELECT 1 FROM geodetic_crs g JOIN geodetic_datum d ON d.auth_name = g.datum_auth_name
               AND d.code = g.datum_code JOIN ellipsoid e ON e.auth_name = d.ellipsoid_auth_name
               AND e.code = d.ellipsoid_code WHERE g.auth_name = c.auth_name AND g.code = c.code))
       OR (table_name = 'projected_crs' AND NOT EXISTS
              (SELECT 1 FROM projected_crs p JOIN conversion_table v ON v.auth_name = p.conversion_auth_name
               AND v.code = p.conversion_code WHERE p.auth_name = c.auth_name AND p.code = c.code));
VACUUM;
SQL
errors=$(sqlite3 "$work" <"$work.sql" 2>&1) || { rm -f "$work.sql"; echo "$errors" | sed "s/^/$name: /" >&2; exit 1; }
rm -f "$work.sql"
if [[ -n $errors ]]; then
    echo "$errors" | sed "s/^/$name: /" >&2
    exit 1
fi
chmod 644 "$work"
mv "$work" "$out"
trap - EXIT
