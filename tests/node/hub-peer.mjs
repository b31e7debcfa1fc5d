// The reference SignalR JavaScript client as a peer of parlora-service's hub.
//
//   PARLORA_HUB_TOKEN=<access token> node hub-peer.mjs <hub url> <server id> <channel id>
//
// Connects (negotiation + WebSockets), invokes Ping, checks that joining a server the user
// does not belong to is refused, joins the server and the channel, then waits for one
// TypingStarted and exits 0. Every step is one JSON line on stdout. Loopback only.

import { HubConnectionBuilder, LogLevel } from "@microsoft/signalr";

const [url, serverId, channelId] = process.argv.slice(2);
const token = process.env.PARLORA_HUB_TOKEN;
const say = (event, data = {}) => console.log(JSON.stringify({ event, ...data }));

if (!url || !serverId || !channelId || !token) {
  console.error("usage: PARLORA_HUB_TOKEN=<token> node hub-peer.mjs <hub url> <server id> <channel id>");
  process.exit(64);
}
if (!["127.0.0.1", "localhost", "[::1]"].includes(new URL(url).hostname)) {
  console.error("hub-peer: only loopback addresses are allowed");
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

connection.on("TypingStarted", async (payload) => {
  say("TypingStarted", { payload });
  clearTimeout(timeout);
  await connection.stop();
  process.exit(0);
});

try {
  await connection.start();
  say("connected", { connectionId: connection.connectionId });
  await connection.invoke("Ping");
  say("ping");
  try {
    await connection.invoke("JoinServer", "no-such-server");
    say("unexpected", { message: "JoinServer of a foreign server succeeded" });
    process.exit(3);
  } catch (error) {
    say("refused", { message: error.message });
  }
  await connection.invoke("JoinServer", serverId);
  await connection.invoke("JoinChannel", channelId);
  say("joined", { serverId, channelId });
} catch (error) {
  say("failed", { message: String(error?.message ?? error) });
  process.exit(1);
}
