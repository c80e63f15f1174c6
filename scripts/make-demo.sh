#!/usr/bin/env bash
# Creates the demo installation once: settings, two topologies, appserver INI
# files and numbered repository folders. Usage: make-demo.sh <dir> [port]
set -euo pipefail
DEMO=$(realpath -m "$1")
PORT=${2:-5000}
if [[ -f $DEMO/config.json ]]; then exit 0; fi
mkdir -p "$DEMO"
P=$DEMO/protheus

cat > "$DEMO/brimvale.ini" <<INI
; Brimvale settings for the demo installation
[setup]
app_port = $PORT
tenant_code = DEMO01
tenant_name = Metalúrgica Exemplo Ltda
log_level = INFO
kill_service_timeout = 20
restart_manual_services = 1
respect_services_order = 0
tenant_logo = $DEMO/logo.svg
INI

cat > "$DEMO/logo.svg" <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" width="160" height="48" viewBox="0 0 160 48"><rect width="160" height="48" rx="8" fill="#0b5394"/><text x="80" y="31" font-family="sans-serif" font-size="18" fill="#fff" text-anchor="middle">Metalúrgica</text></svg>
SVG

# name env sourcefolder
write_ini() {
  local file=$1 role=$2 port=$3; shift 3
  mkdir -p "$(dirname "$file")"
  {
    echo "; TOTVS Application Server - $role"
    echo "; Gerado para a instalação de demonstração"
    echo "[General]"
    echo "MaxStringSize=10"
    echo "ConsoleLog=1"
    echo "ConsoleFile=$(dirname "$file")/console.log"
    echo
    for pair in "$@"; do
      local env=${pair%%:*} src=${pair#*:}
      echo "[$env]"
      echo "SourcePath=$src"
      echo "RootPath=$P/protheus_data"
      echo "StartPath=/system/"
      echo "RpoDb=top"
      echo "RpoLanguage=Portuguese"
      echo "RpoVersion=120"
      echo "RPOCustom=$src/custom.rpo"
      echo "DBAlias=protheus"
      echo "; ambiente usado pela equipe fiscal"
      echo "TopMemoMega=1"
      echo
    done
    echo "[DBAccess]"
    echo "DataBase=POSTGRES"
    echo "Server=localhost"
    echo "Port=7890"
    echo
    echo "[Drivers]"
    echo "Active=TCP"
    echo
    echo "[TCP]"
    echo "TYPE=TCPIP"
    echo "Port=$port"
    echo
    echo "[Service]"
    echo "Name=totvs_$role"
    echo "DisplayName=TOTVS $role"
  } > "$file"
}

make_rpo() {  # folder with numbered copies 1..n of the repository
  local base=$1 n=$2
  for i in $(seq 1 "$n"); do
    mkdir -p "$base/$i"
    head -c 4096 /dev/urandom > "$base/$i/tttm120.rpo"
    head -c 1024 /dev/urandom > "$base/$i/custom.rpo"
  done
}

make_rpo "$P/prod/apo/producao" 3
make_rpo "$P/prod/apo/fiscal" 2
make_rpo "$P/hml/apo/homolog" 2
make_rpo "$P/hml/apo/teste" 1
mkdir -p "$P/protheus_data/system"

write_ini "$P/prod/bin/appserver_master/appserver.ini" prod_master 1234 \
  "PRODUCAO:$P/prod/apo/producao/3" "FISCAL:$P/prod/apo/fiscal/2"
write_ini "$P/prod/bin/appserver_slave1/appserver.ini" prod_slave1 1235 \
  "PRODUCAO:$P/prod/apo/producao/3" "FISCAL:$P/prod/apo/fiscal/2"
write_ini "$P/prod/bin/appserver_compiler/appserver.ini" prod_compiler 1299 \
  "PRODUCAO:$P/prod/apo/producao/3"
write_ini "$P/hml/bin/appserver/appserver.ini" hml 2234 \
  "HOMOLOG:$P/hml/apo/homolog/2" "TESTE:$P/hml/apo/teste/1"
write_ini "$P/hml/bin/appserver_compiler/appserver.ini" hml_compiler 2299 \
  "HOMOLOG:$P/hml/apo/homolog/2"

# Services: init scripts (mounted over /etc/init.d by scripts/with-services.sh)
# that run the stand-in programs in the installation's folders.
STANDIN=$(cd "$(dirname "$0")" && pwd)/standin/appsrvlinux
mkdir -p "$DEMO/init.d"
service_script() {  # name folder program
  local name=$1 dir=$2 prog=$3 head= bin=$2
  cp "$STANDIN" "$dir/$prog"
  # Application server scripts name their folder pathbin; DbAccess ones do not.
  if [[ $prog == appsrvlinux ]]; then head="pathbin=\"$dir\"" bin='$pathbin'; fi
  cat > "$DEMO/init.d/$name" <<SCRIPT
#!/bin/sh
# TOTVS $name
$head
case "\$1" in
  start)
    cd "$bin" || exit 1
    "$bin/$prog" </dev/null >/dev/null 2>&1 &
    echo "Starting $name: [ OK ]"
    ;;
  stop)
    pkill -f "$bin/$prog"
    i=0; while pgrep -f "$bin/$prog" >/dev/null && [ \$i -lt 100 ]; do sleep 0.1; i=\$((i+1)); done
    echo "Stopping $name: [ OK ]"
    ;;
  restart) "\$0" stop; "\$0" start ;;
  status)
    if pgrep -f "$bin/$prog" >/dev/null; then echo "$name is running"; else echo "$name is stopped"; exit 3; fi
    ;;
  *) echo "Usage: \$0 {start|stop|restart|status}"; exit 2 ;;
esac
SCRIPT
  chmod 755 "$DEMO/init.d/$name"
}
dbaccess_service() {  # name folder port
  local name=$1 dir=$2 port=$3
  mkdir -p "$dir"
  printf '; TOTVS DbAccess\n[General]\nPort=%s\nLicenseServer=localhost\nLicensePort=5555\n\n[POSTGRES]\nEnvironments=protheus\nuser=protheus\n' \
    "$port" > "$dir/dbaccess.ini"
  service_script "$name" "$dir" dbaccess64
}
service_script totvs_prod_master "$P/prod/bin/appserver_master" appsrvlinux
service_script totvs_prod_slave1 "$P/prod/bin/appserver_slave1" appsrvlinux
service_script totvs_hml "$P/hml/bin/appserver" appsrvlinux
dbaccess_service totvs_dbaccess_prod "$P/prod/dbaccess" 7890
dbaccess_service totvs_dbaccess_hml "$P/hml/dbaccess" 7891
for d in "$P/prod/bin/appserver_compiler" "$P/hml/bin/appserver_compiler"; do cp "$STANDIN" "$d/appsrvlinux"; done
# Started with the server; totvs_hml is left stopped for the newcomer to start.
printf '%s\n' totvs_dbaccess_prod totvs_prod_master totvs_prod_slave1 totvs_dbaccess_hml > "$DEMO/autostart"

cat > "$DEMO/config.json" <<JSON
[
  {
    "id": "prod",
    "name": "Produção",
    "topology_type": "production",
    "services": ["totvs_prod_master", "totvs_prod_slave1", "totvs_dbaccess_prod"],
    "services_always_on": ["totvs_prod_master"],
    "services_refresh_schedule": [],
    "exclusive_mode_services": ["totvs_dbaccess_prod"],
    "environments": ["PRODUCAO", "FISCAL"],
    "path_to_ini": ["$P/prod/bin/appserver_master/appserver.ini", "$P/prod/bin/appserver_slave1/appserver.ini"],
    "path_to_compiler": "$P/prod/bin/appserver_compiler/appserver.ini",
    "compiler_environment": "PRODUCAO",
    "server_compiler": "",
    "includes": "$P/prod/include",
    "properties": [{"environment": "PRODUCAO", "history": 3}, {"environment": "FISCAL", "history": 2}],
    "path_to_files": [{"id": "1", "name": "Console do master", "path": "$P/prod/bin/appserver_master/console.log"}],
    "shared_folders": [{"id": "1", "name": "Patches", "path": "$P/shared/patches"}],
    "links": [{"id": "1", "name": "Portal TOTVS", "url": "https://example.com"}],
    "ad_enabled": false
  },
  {
    "id": "hml",
    "name": "Homologação",
    "topology_type": "homologation",
    "services": ["totvs_hml", "totvs_dbaccess_hml"],
    "services_always_on": [],
    "exclusive_mode_services": [],
    "environments": ["HOMOLOG", "TESTE"],
    "path_to_ini": ["$P/hml/bin/appserver/appserver.ini"],
    "path_to_compiler": "$P/hml/bin/appserver_compiler/appserver.ini",
    "compiler_environment": "HOMOLOG",
    "properties": [{"environment": "HOMOLOG", "history": 2}]
  }
]
JSON
mkdir -p "$P/shared/patches" "$P/prod/include"
echo "demo installation created in $DEMO"
