// Which address a request comes from, for the per-address limit. Pure.
//
// The socket's remote address, unless `hops` proxies in front each append the address they were
// reached from to X-Forwarded-For: then the entry `hops` places from the right, the one the
// outermost trusted proxy wrote. Entries left of it are whatever the client sent and are never
// read. A header with fewer entries than that (a request that did not pass every proxy) counts
// as the socket's address, which an outside client cannot choose.
import { isIP } from 'node:net';

const unmapped = (a) => (/^::ffff:\d+\.\d+\.\d+\.\d+$/i.test(a) ? a.slice(7) : a);

// One X-Forwarded-For entry → a bare address ("[::1]:80", "1.2.3.4:80" carry ports).
function bare(entry) {
  const e = entry.trim();
  const bracketed = /^\[([^\]]+)\](?::\d+)?$/.exec(e);
  if (bracketed) return bracketed[1];
  const v4port = /^(\d+\.\d+\.\d+\.\d+):\d+$/.exec(e);
  return v4port ? v4port[1] : e;
}

/** (socket address, X-Forwarded-For value(s), trusted hops) → the client's address. */
export function clientAddress(remoteAddress, forwardedFor, hops) {
  const socket = unmapped(String(remoteAddress || ''));
  if (!hops) return socket;
  const entries = [].concat(forwardedFor ?? []).join(',').split(',').map((e) => e.trim()).filter(Boolean);
  if (entries.length < hops) return socket;
  const chosen = unmapped(bare(entries[entries.length - hops]));
  return isIP(chosen) ? chosen : socket;
}

// An IPv6 address → its first 64 bits: one subscriber is usually given a whole /64, so a limit
// per full address would be one per each of its 2^64 addresses.
function ipv6Prefix64(a) {
  const [head, tail = ''] = a.split('%')[0].toLowerCase().split('::');
  const h = head ? head.split(':') : [];
  const t = a.includes('::') && tail ? tail.split(':') : [];
  // A dotted IPv4 tail stands for two groups.
  const width = (g) => g.reduce((n, x) => n + (x.includes('.') ? 2 : 1), 0);
  const groups = a.includes('::') ? [...h, ...Array(Math.max(0, 8 - width(h) - width(t))).fill('0'), ...t] : h;
  return `${groups.slice(0, 4).map((g) => g.replace(/^0+(?=.)/, '')).join(':')}::/64`;
}

/** The key an address is limited under: IPv4 as it is, IPv6 by its /64. */
export function limitKey(address) {
  return isIP(address) === 6 ? ipv6Prefix64(address) : address;
}
