#!/bin/sh
# Adds a SIP account to the site kit (a desk's user), or sets its password again. Run on the
# server as root (or as postgres):  sh add-account.sh gatehouse [database]
# The password is asked for (or read from standard input) and kept only as its digest (HA1, for
# the realm REALM, "tovan" as in kamailio.cfg); it never shows on a command line.
set -eu
user=${1:-}
database=${2:-tovan}
realm=${REALM:-tovan}
case $user in
'' | *[!A-Za-z0-9._-]*)
    echo "usage: add-account.sh USER [DATABASE]  (a user is letters, digits, '.', '_', '-')" >&2
    exit 2
    ;;
esac
if [ -t 0 ]; then
    printf 'Password for %s: ' "$user" >&2
    stty -echo
    trap 'stty echo' EXIT
fi
IFS= read -r password || true
if [ -t 0 ]; then
    stty echo
    echo >&2
fi
if [ -z "$password" ]; then
    echo "add-account.sh: no password given; $user is unchanged" >&2
    exit 2
fi
ha1=$(printf '%s' "$user:$realm:$password" | md5sum | cut -d' ' -f1)
# As root, psql logs in as the server's administrator, postgres, by that system user's name.
as_administrator=
if [ "$(id -u)" = 0 ]; then
    as_administrator="runuser -u postgres --"
    cd /
fi
{
    printf '\\set ha1 %s\n' "$ha1"
    cat <<'SQL'
insert into kamailio.subscriber (username, domain, ha1) values (:'user', :'realm', :'ha1')
    on conflict (username, domain) do update set ha1 = excluded.ha1, password = '';
SQL
} | $as_administrator psql -X -q -v ON_ERROR_STOP=1 -d "$database" -v user="$user" \
    -v realm="$realm"
echo "$user: account set"
