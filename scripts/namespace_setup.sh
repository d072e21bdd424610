# The commands that ready a test network namespace, sourced by the scripts that run tests in one.
# Besides its loopback the namespace has one address that is not loopback, on a veth pair whose
# two ends both stay inside and with no route beyond it: the tests of peers at an outside address
# of the host need one, and reach only themselves.
#
# The pair gets no IPv6 link-local addresses: the kernel would add them about a second after the
# links come up, and Chromium takes a new address for a change of network and fails every request
# it has in flight (net::ERR_NETWORK_CHANGED), so a console page loading at that moment never
# started. With none added, nothing in the namespace changes once this has run.
namespace_setup="ip link set lo up && ip link add outside0 type veth peer name outside1 && \
ip link set outside0 addrgenmode none && ip link set outside1 addrgenmode none && \
ip addr add 198.18.0.1/32 dev outside0 && ip link set outside0 up && ip link set outside1 up"

# Defines `isolated CMD...`, which runs the command in such a namespace, or on the machine's
# network, with a line saying so, when none can be made.
define_isolated() {
  if unshare --net -- sh -c "$namespace_setup" >/dev/null 2>&1; then
    isolated() { unshare --net -- sh -c "$namespace_setup"' && exec "$@"' isolated "$@"; }
  else
    echo "no network namespace: the runs go on the machine's network"
    isolated() { "$@"; }
  fi
}
