// The reference SignalR JavaScript client listening for server events of parlora-service.
//
//   PARLORA_HUB_TOKEN=<access token> node hub-events.mjs <hub url> <server id> <channel id> <event>...
//
// Connects (negotiation + WebSockets), joins the server and the channel, says "joined", then
// prints each named event with its arguments as it arrives and exits 0 once every named
// event was seen. Every step is one JSON line on stdout. Loopback only.

import { HubConnectionBuilder, LogLevel } from "@microsoft/signalr";

const [url, serverId, channelId, ...events] = process.argv.slice(2);
const token = process.env.PARLORA_HUB_TOKEN;
const say = (event, data = {}) => console.log(JSON.stringify({ event, ...data }));

if (!url || !serverId || !channelId || events.length === 0 || !token) {
  console.error("usage: PARLORA_HUB_TOKEN=<token> node hub-events.mjs <hub url> <server id> <channel id> <event>...");
  process.exit(64);
}
if (!["127.0.0.1", "localhost", "[::1]"].includes(new URL(url).hostname)) {
  console.error("hub-events: only loopback addresses are allowed");
  process.exit(64);
}

const timeout = setTimeout(() => {
  say("timeout");
  process.exit(2);
}, Number(process.env.PARLORA_PEER_TIMEOUT_MS ?? 30000));

const connection = new HubConnectionBuilder()
  .withUrl(url, { accessTokenFactory: () => token })
  .configureLogging(LogLevel.Warning)
  .build();

const waiting = new Set(events);
for (const name of events) {
  connection.on(name, async (...args) => {
    say(name, { args });
    waiting.delete(name);
    if (waiting.size === 0) {
      clearTimeout(timeout);
      await connection.stop();
      process.exit(0);
    }
  });
}

try {
  await connection.start();
  await connection.invoke("JoinServer", serverId);
  await connection.invoke("JoinChannel", channelId);
  say("joined", { serverId, channelId });
} catch (error) {
  say("failed", { message: String(error?.message ?? error) });
  process.exit(1);
}
