-- The site kit's tables on the site's PostgreSQL: a schema "kamailio" in the console's database,
-- beside the console's tables and apart from them, used by the role kamailio alone. The tables
-- are Debian's own (kamailio-postgres-modules). Run once, as root on the server:
--     runuser -u postgres -- psql -d tovan < tables.sql
-- The role logs in over the server's local socket as the system user kamailio, the name the
-- kamailio service runs as (pg_hba.conf's "local all all peer"): it needs no password.
\set ON_ERROR_STOP on
create role kamailio login;
grant connect on database :"DBNAME" to kamailio;
create schema kamailio authorization kamailio;
alter role kamailio in database :"DBNAME" set search_path = kamailio;
-- The tables belong to the role, as if it had made them.
set role kamailio;
set search_path = kamailio;
\i /usr/share/kamailio/postgres/standard-create.sql
\i /usr/share/kamailio/postgres/auth_db-create.sql
\i /usr/share/kamailio/postgres/usrloc-create.sql
