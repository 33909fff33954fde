# Shell functions shared by packaging/debian/check-depends and scripts/package (sourced, not run).

# The package names in a .deb's Depends field, one a line: alternatives included, version
# constraints and architecture qualifiers (":any") dropped.
depends_names() {
  dpkg-deb -f "$1" Depends | tr ',|' '\n\n' |
    sed -e 's/(.*)//' -e 's/:[a-z0-9-]*//' -e 's/[[:space:]]//g' | grep -v '^$' || true
}

# The package that installed a file, as a bare name (no architecture); empty when none did.
file_owner() {
  { dpkg-query -S "$1" 2>/dev/null || true; } | awk -F: 'NR == 1 { print $1 }'
}
