# Run by the guest once, at the end of the image's build: makes the wine
# prefix that every test run starts from (tests/machines/wine_session.sh
# links it, given MARROWQUINT_WINE_PREFIX_TEMPLATE) rather than making its
# own, which takes two minutes in an emulated machine. The settings are
# wine_session.sh's, and wine64 starts without address randomisation, as
# wine_prefix.sh starts it. Writes its output and exit status into the
# shared folder.
prefix=/opt/wineprefix
{
  export WINEPREFIX=$prefix WINEDEBUG=-all,err+virtual WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$prefix" &&
    setarch "$(uname -m)" -R /usr/lib/wine/wine64 wineboot -i &&
    /usr/lib/wine/wineserver64 -w &&
    [ -s "$prefix/system.reg" ] &&
    du -sh "$prefix"
  echo $? >/share/status.new
} >/share/output.log 2>&1
mv /share/status.new /share/status
