#!/usr/bin/env bash
# Prints the nginx configuration that the tests' mirror (tests/support/nginx_server.cpp), the download benchmark
# (bench/download.sh) and the demo (scripts/demo.sh) serve a folder with, on 127.0.0.1:PORT.
#
#   scripts/nginx_conf.sh --port PORT --root DIR --work DIR [--access-log FILE|off] [--log-format ranged|combined]
#                         [--connection-log FILE] [--sent-log FILE] [--http-include FILE] [--server-include FILE]
#
# One process in the foreground without a user switch, and every file nginx writes (pid file, error log,
# temporary bodies) in the work folder, which must exist: so it runs as any user, root included, beside a
# packaged nginx. The access log is off unless a file is given; its format is "ranged" (the request line, the
# Range header in quotes, the status: what the tests read) unless nginx's "combined" is asked for. A connection
# log, when a file is given, has a line a request too: the connection's serial number, the request's number on
# that connection, the request line and the status (what the tests of connection reuse read). A sent log, when a
# file is given, has the request line, the status and the bytes of the body nginx sent: a transfer the client
# ended early shows fewer than the file holds. An http include is read inside the http block (more servers, a
# cache path), a server include inside the server block (more locations): what a test adds to the mirror.
set -euo pipefail

usage() {
    echo "usage: $0 --port PORT --root DIR --work DIR [--access-log FILE|off] [--log-format ranged|combined]" \
        "[--connection-log FILE] [--sent-log FILE] [--http-include FILE] [--server-include FILE]" >&2
    exit 2
}

port=""
root=""
work=""
access_log=off
log_format=ranged
connection_log=""
sent_log=""
http_include=""
server_include=""
while [ $# -gt 0 ]; do
    [ $# -ge 2 ] || usage
    case $1 in
        --port) port=$2 ;;
        --root) root=$2 ;;
        --work) work=$2 ;;
        --access-log) access_log=$2 ;;
        --log-format) log_format=$2 ;;
        --connection-log) connection_log=$2 ;;
        --sent-log) sent_log=$2 ;;
        --http-include) http_include=$2 ;;
        --server-include) server_include=$2 ;;
        *) usage ;;
    esac
    shift 2
done
[ -n "$port" ] && [ -n "$root" ] && [ -n "$work" ] || usage
[[ $port =~ ^[0-9]+$ ]] && [ "$port" -ge 1 ] && [ "$port" -le 65535 ] || { echo "$0: bad port: $port" >&2; exit 2; }
case $log_format in
    ranged | combined) ;;
    *) echo "$0: unknown log format: $log_format" >&2; exit 2 ;;
esac
# The paths go into the configuration unquoted: nothing in them may end a directive or start a variable.
for path in "$root" "$work" "$access_log" "$connection_log" "$sent_log" "$http_include" "$server_include"; do
    case $path in
        *[[:space:]\;\{\}\"\'\$\\]*) echo "$0: nginx cannot take this path as it is: $path" >&2; exit 2 ;;
    esac
done
if [ "$access_log" != off ]; then
    access_log_directive="access_log $access_log $log_format;"
    [ -z "$connection_log" ] || access_log_directive="$access_log_directive
    access_log $connection_log connections;"
elif [ -n "$connection_log" ]; then
    access_log_directive="access_log $connection_log connections;"
else
    access_log_directive="access_log off;"
fi
http_include_directive=""
[ -z "$http_include" ] || http_include_directive="include $http_include;"
server_include_directive=""
[ -z "$server_include" ] || server_include_directive="include $server_include;"
if [ -n "$sent_log" ]; then
    [ "$access_log_directive" != "access_log off;" ] || access_log_directive=""
    access_log_directive="$access_log_directive
    access_log $sent_log sent;"
fi

cat <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log warn;
events { worker_connections 256; }
http {
    log_format ranged '\$request "\$http_range" \$status';
    log_format connections '\$connection \$connection_requests \$request \$status';
    log_format sent '\$request \$status \$body_bytes_sent';
    limit_conn_zone \$binary_remote_addr zone=perclient:1m;
    $access_log_directive
    client_body_temp_path $work/body;
    proxy_temp_path $work/proxy;
    fastcgi_temp_path $work/fastcgi;
    uwsgi_temp_path $work/uwsgi;
    scgi_temp_path $work/scgi;
    types { text/html html htm; text/plain txt dat; }
    default_type application/octet-stream;
    sendfile on;
    keepalive_timeout 5;
    server {
        listen 127.0.0.1:$port;
        root $root;
        location / { }
        # Files under /slow/ trickle out, for tests that stop a transfer midway.
        location /slow/ { limit_rate 2m; }
        # Archives under /crawl/ come at 2 bytes a second (its patch.dat does not): a mirror too slow to use.
        location ~ ^/crawl/.*\.pack\$ { limit_rate 2; }
        # At most 4 connections at once from one address under /capped/ (more are answered 503), each at 40 KB/s
        # after its first 40 KB, so that transfers overlap.
        location /capped/ { limit_conn perclient 4; limit_rate 40k; }
        $server_include_directive
    }
    $http_include_directive
}
CONF
