# Shared by start-postgres and stop-postgres: where the PostgreSQL 15 server
# programs live, and how to run them as an unprivileged user (the server
# refuses to run as root, which is how CI runs).
pg_bin=${DRAVINO_PG_BIN:-/usr/lib/postgresql/15/bin}

pg_run=()
pg_owner=$(id -un)
if [[ $(id -u) -eq 0 ]]; then
  pg_owner=postgres
  getent passwd "$pg_owner" >/dev/null || pg_owner=nobody
  pg_run=(runuser -u "$pg_owner" --)
fi
