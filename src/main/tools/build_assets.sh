#!/usr/bin/env bash
# Builds the web interface when web/ has one and writes the asset table source.
#   build_assets.sh SOURCE_ROOT OUT_DIR GENERATOR
# Without web/package.json (or when the web build fails) the placeholder page in
# config/placeholder is embedded instead, so the program always builds. The table is
# rewritten only when its content changes, so an unchanged page relinks nothing.
set -euo pipefail
root=$1 out_dir=$2 generator=$3
web=$root/web
mkdir -p "$out_dir"
table=$out_dir/asset_table.cpp
dist=$out_dir/web-dist
stamp=$out_dir/web.stamp

web_changed() {
  [[ ! -f $stamp || ! -f $dist/index.html ]] && return 0
  [[ -n $(find "$web" \( -path "$web/node_modules" -o -path "$web/dist" \) -prune -o \
            -type f -newer "$stamp" -print -quit) ]]
}

source_dir=$root/config/placeholder
if [[ -f $web/package.json ]]; then
  if web_changed; then
    # web/dist is shared by every build tree: build and copy it under one lock.
    if (
      flock 9
      cd "$web"
      [[ -d node_modules ]] || npm ci --no-audit --no-fund --loglevel=error
      npm run build --silent >"$out_dir/web-build.log" 2>&1 || { cat "$out_dir/web-build.log" >&2; exit 1; }
      rm -rf "$dist.tmp"
      cp -r "$web/dist" "$dist.tmp"
    ) 9<"$web/package.json"; then
      rm -rf "$dist"
      mv "$dist.tmp" "$dist"
      touch "$stamp"
    else
      echo "warning: the web build failed; embedding the previous build or the placeholder page" >&2
    fi
  fi
  [[ -f $dist/index.html ]] && source_dir=$dist
fi

# Regenerate when the source, the generator or the icons changed since the last run.
generated=$out_dir/table.stamp
if [[ -f $table && -f $generated && $(cat "$generated") == "$source_dir" ]] &&
   [[ -z $(find "$source_dir" "$generator" "$root/config/icons" "$root/config/tolvi.json" \
             -newer "$generated" -print -quit) ]]; then
  exit 0
fi
"$generator" --assets "$source_dir" \
  --file "config=$root/config/tolvi.json" \
  --file "icon_png=$root/config/icons/symbol-32.png" \
  --file "icon_rgba=$root/config/icons/symbol-32.rgba" \
  --file "icon_symbolic=$root/config/icons/com.varnstead.tolvi-symbolic.svg" \
  --out "$table.tmp"
if cmp -s "$table.tmp" "$table"; then
  rm -f "$table.tmp"
else
  mv "$table.tmp" "$table"
fi
echo "$source_dir" >"$generated"
