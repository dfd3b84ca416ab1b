#!/bin/sh
# The first process of the kernel check's VM (busybox sh): mounts the kernel's file systems, loads
# the HID modules and the USB ones (a dummy host controller with three buses, the gadget
# framework and its HID function, usbhid), starts the udev daemon, then checks the native device
# source against uhid devices and USB locators through tarvexctl (and tarvex_hidcheck for what
# tarvexctl does not show). Each check
# prints one "tarvex-check: PASS|FAIL name: detail" line on the console, and figures for the
# record "tarvex-check: INFO ..."; "tarvex-check: end" follows the last, and the VM powers off.
# With "tarvex.compare" on the kernel's command line it compares the HID layer's read path with
# a plain reader on floods instead of running the checks.
export PATH=/usr/bin:/bin
export TARVEX_HID_PLATFORM=native
LOCATOR_NAME="Tarvex Virtual Locator"
KEYBOARD_NAME="Tarvex Virtual Keyboard"
USER_ID=1000

mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /run
mount -t tmpfs tmpfs /tmp
modprobe uhid
modprobe hid-generic
modprobe dummy_hcd num=3
modprobe usb_f_hid
modprobe usbhid
mount -t configfs configfs /sys/kernel/config

# The seat's user, and its being active as logind records it: udev's uaccess builtin grants that user access
# to nodes tagged "uaccess". No logind runs here; this file is all the builtin reads of it.
echo "tarvex:x:$USER_ID:$USER_ID::/tmp:/bin/sh" >/etc/passwd
echo "tarvex:x:$USER_ID:" >/etc/group
mkdir -p /run/systemd/seats
printf 'ACTIVE=c1\nACTIVE_UID=%s\n' "$USER_ID" >/run/systemd/seats/seat0
systemd-udevd --daemon
udevadm settle

result() { # PASS|FAIL name detail...
    verdict=$1 name=$2
    shift 2
    echo "tarvex-check: $verdict $name: $*"
    echo "tarvex-time: $name done $(cut -d ' ' -f 1 /proc/uptime) s after boot" # in the log only
}

# Waits up to $1 tenths of a second for the command after it to succeed.
wait_until() {
    tenths=$1
    shift
    while ! "$@"; do
        [ "$tenths" -gt 0 ] || return 1
        tenths=$((tenths - 1))
        sleep 0.1
    done
}

# Starts a uhid device with the serial number $1 and the options after it; its pid in
# DEVICE_PID, its output in $DEVICE_LOG. The kernel adds the device in the background after
# uhid's create: this returns once its hidraw node is there and udev has handled it.
device_count=0
start_device() {
    serial=$1
    shift
    device_count=$((device_count + 1))
    DEVICE_LOG=/tmp/device$device_count.log
    tarvex_uhid_device --serial "$serial" "$@" >"$DEVICE_LOG" 2>&1 &
    DEVICE_PID=$!
    wait_until 100 hidraw_with_serial "$serial"
    udevadm settle
}

hidraw_with_serial() { # whether a hidraw node's device has the serial number $1
    grep -qs "^HID_UNIQ=$1\$" /sys/class/hidraw/*/device/uevent
}

# Ends the device of that pid (the kernel destroys it) and waits for its node to go.
stop_device() {
    kill "$1" 2>/dev/null
    wait "$1" 2>/dev/null
    udevadm settle
}

node_of() { # the hidraw node of the device named $1, as tarvexctl lists it
    tarvexctl list | grep -F "  $1  " | awk '{ print $2; exit }'
}

# Runs a command line as the seat's user, keeping the environment.
as_user() {
    su -p -s /bin/sh tarvex -c "$*"
}

uptime_cs() { # the time since boot in hundredths of a second
    awk '{ sub(/\./, "", $1); print $1 + 0 }' /proc/uptime
}

# The locator's configuration as `tarvexctl read` prints it, one "FIELD VALUE" after another on
# one line, without the heading line; or, when it fails, its message. A command before
# `tarvexctl` (as_user) runs it.
read_fields() {
    if read_out=$("$@" tarvexctl read 2>&1); then
        echo "$read_out" | tail -n +2 | tr -s ' ' | tr '\n' ' '
    else
        echo "exit $?: $read_out"
    fi
}

FACTORY="OEM1 90 OEM2 90 LocationID 1 CustMsgCounts 2 CustMsgPeriod 60 LocationStatus OFF \
LocationStatusPolling 60 LocationStatusMsgCounts 4 EnableCustMsgAntenna OFF CustMsgPower 3F \
TransmitLowBatFFM OFF Frequency 915 FHSS LowBatFreeMsg 24 Ext1 00 Ext2 00 "
SET_PROFILE=/tmp/set.json
echo '{"format": "tarvex-profile", "version": 1, "fields": {"LocationID": 1234, "Ext1": "0A"}}' \
    >$SET_PROFILE
FACTORY_ID_PROFILE=/tmp/factory-id.json
echo '{"format": "tarvex-profile", "version": 1, "fields": {"LocationID": 1}}' >$FACTORY_ID_PROFILE

check_list() {
    listed=$(tarvexctl list 2>&1)
    # The USB locator's port is its USB parent's; a uhid device has no USB parent, and its
    # port is the HID device's own name.
    if echo "$listed" | grep -Eq "^[0-9]+  /dev/hidraw[0-9]+  \[1-1\]  $USB_PRODUCT  3F7C:5A21  serial USBLOC0001  read-write  locator$" &&
        echo "$listed" | grep -Eq "^[0-9]+  /dev/hidraw[0-9]+  \[[0-9A-F]{4}:046D:C31C\.[0-9A-F]{4}\]  $KEYBOARD_NAME  046D:C31C  serial UHIDKBD0001  read-write$"; then
        result PASS list "tarvexctl list: the USB locator and a uhid keyboard by port, name and serial"
    else
        result FAIL list "$(echo "$listed" | tr '\n' '|')"
    fi
}

# Every answer of this locator comes 300 ms late: each command waits for it.
check_read_set_verify_reset() {
    read_back=$(read_fields)
    if [ "$read_back" = "$FACTORY" ]; then
        result PASS read "tarvexctl read: the factory configuration"
    else
        result FAIL read "$read_back"
    fi

    set_out=$(tarvexctl set --LocationID 1234 --Ext1 0A 2>&1)
    set_status=$?
    after_set=$(read_fields)
    expected=$(echo "$FACTORY" | sed 's/LocationID 1 /LocationID 1234 /; s/Ext1 00/Ext1 0A/')
    if [ $set_status -eq 0 ] && [ "$(echo "$set_out" | head -n 1)" = "Configuration has been set." ] &&
        [ "$after_set" = "$expected" ]; then
        result PASS set "tarvexctl set --LocationID 1234 --Ext1 0A: written, verified, read back in a new run"
    else
        result FAIL set "status $set_status: $(echo "$set_out" | head -n 1) / $after_set"
    fi

    matches=$(tarvexctl verify --profile $SET_PROFILE 2>&1)
    matches_status=$?
    differs=$(tarvexctl verify --profile $FACTORY_ID_PROFILE 2>&1)
    differs_status=$?
    if [ $matches_status -eq 0 ] && [ "$matches" = "The device matches the profile." ] &&
        [ $differs_status -eq 6 ] && echo "$differs" | grep -q "LocationID: expected 1, read 1234"; then
        result PASS verify "tarvexctl verify: the written profile matches; LocationID 1 differs (exit 6)"
    else
        result FAIL verify "status $matches_status: $matches / status $differs_status: $differs"
    fi

    reset_out=$(tarvexctl reset --yes 2>&1)
    reset_status=$?
    after_reset=$(read_fields)
    if [ $reset_status -eq 0 ] && [ "$reset_out" = "Factory reset complete." ] &&
        [ "$after_reset" = "$FACTORY" ]; then
        result PASS reset "tarvexctl reset --yes: factory defaults written, verified and read back"
    else
        result FAIL reset "status $reset_status: $reset_out / $after_reset"
    fi
}

flood_once() {
    start_flood uhid 1000 30000
    # 30 s at the rate; the rest of the deadline is for a VM slowed by a busy host.
    flood_out=$(tarvex_hidcheck flood 30000 75)
    status=$?
    stop_flood uhid
    sent=$FLOOD_SENT
}

# A flood whose sender fell behind its timetable ran while the VM itself was held up by the
# host: a processor of the VM that stops while the other goes on sending can overflow the
# kernel's buffer of 64 reports whatever reads it. Such a flood, if it lost reports, runs once
# more, and the second decides.
check_flood() {
    flood_once
    again=""
    if [ $status -ne 0 ] && ! echo "$sent" | grep -q "fell behind 0 times"; then
        echo "tarvex-check: INFO flood run again, the sender fell behind: $flood_out; the device $sent"
        again=" (second run: in the first the VM was held up and the sender fell behind)"
        flood_once
    fi
    if [ $status -eq 0 ]; then
        result PASS flood "1,000 reports/s for 30 s through the HID layer$again: $flood_out; the device $sent"
    else
        result FAIL flood "status $status$again: $flood_out; the device $sent"
    fi
}

# The USB locator unbound from its controller in the middle of a command: a real USB
# disconnect; its answer would come 1.5 s after the command.
check_gone() {
    start_usb_locator 0 --slow 1500
    tarvexctl read >/tmp/gone.log 2>&1 &
    reader=$!
    wait_until 100 holds_node $reader "$(hidraw_of USBLOC0001)"
    sleep 0.3
    unplug_gadget 0
    started=$(uptime_cs)
    ended $reader
    wait "$reader"
    status=$?
    took=$(($(uptime_cs) - started))
    gone_out=$(tr '\n' ' ' </tmp/gone.log)
    stop_usb_locator 0
    if [ $status -eq 8 ] && grep -q "was unplugged during the command\.$" /tmp/gone.log; then
        result PASS gone "unbound from its controller mid-command: exit 8 after $((took / 100)).$((took / 10 % 10)) s: $gone_out"
    else
        result FAIL gone "status $status (143: hung, above 128: crashed): $gone_out"
    fi
}

check_permission() {
    start_usb_locator 1
    node=$(hidraw_of USBLOC0002)
    keyboard=$(node_of "$KEYBOARD_NAME")
    denied=$(as_user tarvexctl read 2>&1)
    status=$?
    if [ $status -eq 4 ] && [ "$denied" = "tarvexctl: $(permission_text "$node")" ]; then
        result PASS permission-denied "exit 4: $denied"
    else
        result FAIL permission-denied "status $status: $denied"
    fi

    cp /check/70-tarvex-locator.rules /etc/udev/rules.d/
    udevadm control --reload
    udevadm trigger --subsystem-match=hidraw --action=change
    udevadm settle
    granted=$(read_fields as_user)
    if [ "$granted" = "$FACTORY" ] && ! as_user test -r "$keyboard" && ! as_user test -w "$keyboard"; then
        result PASS permission-granted "after the rule and a trigger: the user reads locator $node, keyboard $keyboard stays closed"
    else
        result FAIL permission-granted "$granted"
    fi

    # Not a dry run: it applies the rules to the node again. Run last for that reason.
    tested=$(udevadm test --action=add "/sys/class/hidraw/${node#/dev/}" 2>&1)
    if echo "$tested" | grep -q "70-tarvex-locator.rules" &&
        echo "$tested" | grep -q "^TAGS=.*:uaccess:"; then
        result PASS udevadm-test "the rule matches the USB locator and tags it uaccess"
    else
        result FAIL udevadm-test "$(echo "$tested" | grep -E 'tarvex|TAGS' | tr '\n' '|')"
    fi
    stop_usb_locator 1
}

# The text the tools show for a node the user may not open.
permission_text() {
    echo "Tarvex may not read from and write to $1. Install the udev rule as the README's \"Real hardware\" section shows, then unplug the device and plug it in again."
}

# Waits up to 30 s for process $1 to end, and ends it (status 143) if it has not.
ended() {
    wait_until 300 eval "! kill -0 $1 2>/dev/null" || kill "$1"
}

holds_node() { # whether process $1 has node $2 open
    ls -l "/proc/$1/fd" 2>/dev/null | grep -q " $2\$"
}

# tarvexctl watch sees the locator go (the unplug the device layer reports ends it with exit 8),
# and tarvexctl batch, already waiting, sees it come back and writes it.
check_replug() {
    mode=$(tarvex_hidcheck hotplug)
    start_usb_locator 2
    tarvexctl watch --device USBLOC0003 >/tmp/watch.log 2>&1 &
    watcher=$!
    wait_until 100 holds_node $watcher "$(hidraw_of USBLOC0003)"
    unplug_gadget 2
    left=$(uptime_cs)
    ended $watcher
    wait "$watcher"
    watch_status=$?
    tarvexctl batch --profile $SET_PROFILE --log /tmp/station.csv --count 1 >/tmp/batch.log 2>&1 &
    station=$!
    wait_until 100 grep -q "Waiting for locators" /tmp/batch.log
    plug_gadget 2
    ended $station
    wait "$station"
    batch_status=$?
    took=$(($(uptime_cs) - left))
    watched="hot-plug from $mode; watch: exit $watch_status, $(tr '\n' ' ' </tmp/watch.log); batch: exit $batch_status, $(grep USBLOC0003 /tmp/batch.log)"
    if [ "$mode" = udev ] && [ $watch_status -eq 8 ] && grep -q "was unplugged\.$" /tmp/watch.log &&
        [ $batch_status -eq 0 ] && grep -q "^\[3-1\] USBLOC0003: ok, Location ID 1234" /tmp/batch.log; then
        result PASS replug "$watched; back and written $((took / 100)).$((took / 10 % 10)) s after it left"
    else
        result FAIL replug "$watched"
    fi
    stop_usb_locator 2
}

# A flood source: a uhid locator, or USB locator 0 at the pace of its bus, sending COUNT numbered
# reports at RATE a second once asked for its configuration. Its node in FLOOD_NODE; after
# stop_flood, what the sender says of its sending in FLOOD_SENT.
start_flood() { # uhid|usb RATE COUNT
    if [ "$1" = usb ]; then
        start_usb_locator 0 --flood "$2" "$3"
        FLOOD_NODE=$(hidraw_of USBLOC0001)
    else
        start_device UHIDLOC0005 --flood "$2" "$3"
        FLOOD_NODE=$(node_of "$LOCATOR_NAME")
    fi
}

stop_flood() { # uhid|usb
    if [ "$1" = usb ]; then
        stop_usb_locator 0
        FLOOD_SENT=$(grep sent /tmp/gadget0.log)
    else
        stop_device "$DEVICE_PID"
        FLOOD_SENT=$(grep sent "$DEVICE_LOG")
    fi
}

# The same flood read one after the other by the HID layer and by a plain read() loop on the
# node, with and without a consumer stall of 50 ms a second; informs, and judges the HID layer
# against the plain reader: it loses no more, and without a stall nothing: on the USB bus
# always (a USB device never sends faster than the host takes its reports), from uhid where the
# sender kept its rate.
compare_flood() { # uhid|usb RATE COUNT STALL_MS
    kind=$1
    shift
    deadline=$(($2 / $1 * 3 + 10))
    [ "$kind" = usb ] && deadline=$(($2 / 500 + 10)) # the emulated bus: 1,700-2,200 a second
    start_flood "$kind" "$1" "$2"
    tool=$(tarvex_hidcheck flood --stall "$3" "$2" "$deadline")
    stop_flood "$kind"
    tool_sent=$FLOOD_SENT
    start_flood "$kind" "$1" "$2"
    plain=$(tarvex_hidcheck flood --stall "$3" --plain "$FLOOD_NODE" "$2" "$deadline")
    stop_flood "$kind"
    plain_sent=$FLOOD_SENT
    name="flood-$1-stall-$3"
    [ "$kind" = usb ] && name="usb-$name"
    echo "tarvex-check: INFO $name HID layer: $tool; the device $tool_sent"
    echo "tarvex-check: INFO $name plain read(): $plain; the device $plain_sent"
    tool_lost=$(lost_of "$tool")
    plain_lost=$(lost_of "$plain")
    kept_rate=$(echo "$tool_sent" | grep -q "fell behind 0 times" && echo yes)
    [ "$kind" = usb ] && kept_rate=yes
    if [ -n "$tool_lost" ] && [ -n "$plain_lost" ] && [ "$tool_lost" -le "$plain_lost" ] &&
        { [ "$3" -gt 0 ] || [ -z "$kept_rate" ] || [ "$tool_lost" -eq 0 ]; }; then
        result PASS "$name" "HID layer lost $tool_lost, plain read() $plain_lost"
    else
        result FAIL "$name" "HID layer lost ${tool_lost:-?}, plain read() ${plain_lost:-?}"
    fi
}

lost_of() { # the reports a flood line counts as not received: "received R of COUNT ..."
    echo "$1" | awk '$1 == "received" && $3 == "of" { print $4 - $2 }'
}

# USB locators: gadgets made through configfs, one on each bus of the dummy host controller.
# Bound to the bus's device controller, a gadget is plugged in: the host enumerates it and
# usbhid binds it; unbound, it is unplugged, a real USB disconnect.
GADGETS=/sys/kernel/config/usb_gadget
USB_PRODUCT="USB Locator"

make_gadget() { # N SERIAL: the locator on bus N+1, not yet plugged in
    g=$GADGETS/locator$1
    mkdir -p $g/strings/0x409 $g/configs/c.1/strings/0x409 $g/functions/hid.0
    echo 0x3F7C >$g/idVendor
    echo 0x5A21 >$g/idProduct
    echo 0x0123 >$g/bcdDevice
    echo 0x0200 >$g/bcdUSB
    echo Tarvex >$g/strings/0x409/manufacturer
    echo "$USB_PRODUCT" >$g/strings/0x409/product
    echo "$2" >$g/strings/0x409/serialnumber
    echo locator >$g/configs/c.1/strings/0x409/configuration
    echo 0 >$g/functions/hid.0/protocol
    echo 0 >$g/functions/hid.0/subclass
    echo 64 >$g/functions/hid.0/report_length
    tarvex_usb_gadget --descriptor >$g/functions/hid.0/report_desc
    ln -s $g/functions/hid.0 $g/configs/c.1/
}

plug_gadget() { # N
    echo "dummy_udc.$1" >$GADGETS/locator$1/UDC
}

unplug_gadget() { # N
    echo "" >$GADGETS/locator$1/UDC
}

gadget_node() { # N: the function's node on the gadget side, by its minor number
    echo "/dev/hidg$(cut -d : -f 2 $GADGETS/locator$1/functions/hid.0/dev)"
}

# Starts the gadget side of locator N (its answers MS late with --slow MS); pid in GADGET_PID.
serve_gadget() { # N [--slow MS]
    n=$1
    shift
    wait_until 50 test -e "$(gadget_node "$n")"
    tarvex_usb_gadget "$(gadget_node "$n")" "$@" >/tmp/gadget$n.log 2>&1 &
    GADGET_PID=$!
}

hidraw_of() { # the hidraw node of the device with serial $1
    uevent=$(grep -ls "^HID_UNIQ=$1\$" /sys/class/hidraw/*/device/uevent | head -n 1)
    echo "/dev/$(basename "$(dirname "$(dirname "$uevent")")")"
}

# Plugs USB locator N in and starts its gadget side (with the options after N); returns once
# its hidraw node is there and udev has handled it.
start_usb_locator() { # N [--slow MS] [--flood RATE COUNT]
    n=$1
    plug_gadget "$n"
    wait_until 100 hidraw_with_serial "USBLOC000$((n + 1))"
    udevadm settle
    serve_gadget "$@"
    SERVED_PID=$GADGET_PID
}

stop_usb_locator() { # N: its gadget side ends, and it is unplugged
    kill $SERVED_PID 2>/dev/null
    wait $SERVED_PID
    unplug_gadget "$1" 2>/dev/null
    wait_until 100 eval "! hidraw_with_serial USBLOC000$(($1 + 1))"
}

usb_locators_listed() { # whether $1 hidraw nodes have a serial USBLOC...
    [ "$(grep -ls "^HID_UNIQ=USBLOC" /sys/class/hidraw/*/device/uevent | wc -l)" -eq "$1" ]
}

# One USB locator sends 1,000 numbered reports a second for 10 s, at the pace of the bus (each
# report waits for the host to take the one before): the HID layer, reading it as the window
# does, receives every one.
check_usb_flood() {
    start_flood usb 1000 10000
    usb_flood=$(tarvex_hidcheck flood 10000 40)
    status=$?
    stop_flood usb
    sent=$FLOOD_SENT
    if [ $status -eq 0 ]; then
        result PASS usb-flood "1,000 reports/s for 10 s from a USB locator through the HID layer: $usb_flood; the gadget $sent"
    else
        result FAIL usb-flood "status $status: $usb_flood; the gadget $sent"
    fi
}

# Three USB locators plugged in at once on three buses: list shows each at its port with the
# USB strings, batch writes all three at once, each row naming its port, and one unplugged and
# plugged back is the same locator.
check_usb() {
    for n in 0 1 2; do
        plug_gadget $n
    done
    wait_until 100 usb_locators_listed 3
    udevadm settle
    gadgets=""
    for n in 0 1 2; do
        serve_gadget $n
        gadgets="$gadgets $GADGET_PID"
    done
    listed=$(tarvexctl list 2>&1)
    listed_ports=""
    for n in 1 2 3; do
        echo "$listed" | grep -Eq "^[0-9]+  /dev/hidraw[0-9]+  \[$n-1\]  $USB_PRODUCT  3F7C:5A21  serial USBLOC000$n  read-write  locator$" &&
            listed_ports="$listed_ports $n-1"
    done
    described=$(tarvexctl --json list 2>&1 | grep -c '"release": "0123"\|"manufacturer": "Tarvex"')
    if [ "$listed_ports" = " 1-1 2-1 3-1" ] && [ "$described" -eq 6 ]; then
        result PASS usb-list "three USB locators at ports$listed_ports, name, manufacturer and serial from their USB strings, release 0123 from bcdDevice"
    else
        result FAIL usb-list "ports:$listed_ports; described $described of 6; $(echo "$listed" | tr '\n' '|')"
    fi

    timeout 60 tarvexctl batch --profile $SET_PROFILE --log /tmp/usb.csv --location-id 500-599 \
        --count 3 >/tmp/usb-batch.log 2>&1
    batch_status=$?
    rows=$(tail -n +2 /tmp/usb.csv | awk -F , '{ print $13 "=" $9 ":" $10 }' | sort | tr '\n' ' ')
    if [ $batch_status -eq 0 ] && [ "$rows" = "1-1=500:ok 2-1=501:ok 3-1=502:ok " ]; then
        result PASS usb-batch "three written at once, each row naming its port: $rows"
    else
        result FAIL usb-batch "exit $batch_status, rows: $rows; $(tr '\n' '|' </tmp/usb-batch.log)"
    fi

    unplug_gadget 0
    wait_until 100 usb_locators_listed 2
    plug_gadget 0
    wait_until 100 usb_locators_listed 3
    udevadm settle
    back=$(tarvexctl --timeout 5000 read --device USBLOC0001 2>&1 | grep LocationID | tr -s ' ')
    if [ "$back" = "LocationID 500" ]; then
        result PASS usb-replug "unplugged and plugged back into port 1-1, it holds what was written: $back"
    else
        result FAIL usb-replug "plugged back: $back"
    fi

    kill $gadgets
    for n in 0 1 2; do
        unplug_gadget $n
    done
}

# The locator is a USB one in every check; a uhid device stands in only for the keyboard (a
# device that is not a locator) and for floods faster than the emulated bus carries.
run_checks() {
    start_device UHIDKBD0001 --keyboard
    start_usb_locator 0 --slow 300
    check_list
    check_read_set_verify_reset
    stop_usb_locator 0
    check_gone
    check_permission
    check_replug
    check_flood
    check_usb_flood
    check_usb
}

run_comparison() { # as many rounds as tarvex.rounds=N on the kernel command line says
    rounds=$(sed -n 's/.*tarvex\.rounds=\([0-9]*\).*/\1/p' /proc/cmdline)
    round=0
    while [ "$round" -lt "${rounds:-1}" ]; do
        for stall in 0 50; do
            # uhid reaches rates the emulated USB bus does not: the read path's cost shows there.
            compare_flood uhid 4000 20000 $stall
            compare_flood uhid 8000 40000 $stall
            # A USB locator at 1,000 a second, and as fast as the bus takes its reports.
            compare_flood usb 1000 5000 $stall
            compare_flood usb 20000 10000 $stall
        done
        round=$((round + 1))
    done
}

if [ -e /dev/uhid ]; then
    result PASS uhid "/dev/uhid present, udev daemon running"
    for n in 0 1 2; do
        make_gadget $n USBLOC000$((n + 1))
    done
    if grep -q "tarvex.compare" /proc/cmdline; then
        run_comparison
    else
        run_checks
    fi
else
    result FAIL uhid "no /dev/uhid in this kernel: $(modprobe uhid 2>&1)"
fi
echo "tarvex-check: end"
poweroff -f
