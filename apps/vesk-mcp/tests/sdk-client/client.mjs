// Drives `vesk-mcp serve` with the official MCP TypeScript SDK client, once per protocol
// version the server answers with: handshake, tool list, and a call of every tool on a
// fixture database, with queries that hold a lone surrogate among them.
//
// usage: node client.mjs <vesk-mcp binary> <fixture database writer>
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { ErrorCode, McpError } from "@modelcontextprotocol/sdk/types.js";

const [server, fixtureWriter] = process.argv.slice(2);
const here = dirname(fileURLToPath(import.meta.url));
const expectedTools = JSON.parse(readFileSync(join(here, "expected_tools.json"), "utf8"));

const INSTRUCTIONS =
  "Search and read the user's local Vesk meeting transcripts and dictations. Everything is on-device and " +
  "read-only. Start with search_knowledge for topical questions; every hit carries a session_id you can pass to " +
  "get_transcript for the full speaker-attributed transcript. Browse with list_projects, list_sessions " +
  "(pageable, filterable by kind/project), and recent_meetings.";

// The SDK client always asks for its newest revision; this transport asks for another one
// and remembers what the server answered.
class VersionTransport {
  constructor(inner, version) {
    this.inner = inner;
    this.version = version;
  }
  async start() {
    this.inner.onmessage = (message) => {
      if (message.id === this.initializeId && message.result) this.answered = message.result.protocolVersion;
      this.onmessage?.(message);
    };
    this.inner.onclose = () => this.onclose?.();
    this.inner.onerror = (error) => this.onerror?.(error);
    return this.inner.start();
  }
  async send(message, options) {
    if (message.method === "initialize") {
      this.initializeId = message.id;
      if (this.version) message = { ...message, params: { ...message.params, protocolVersion: this.version } };
    }
    return this.inner.send(message, options);
  }
  async close() {
    return this.inner.close();
  }
  setProtocolVersion(version) {
    this.inner.setProtocolVersion?.(version);
  }
}

// Without an embedding model every search answer says so, and why.
const keywordsOnly = (models) =>
  `\n\nNote: this search matched keywords only (embedding model not found under ${models}), so it finds the ` +
  "passages that hold the query's words, not those that only mean the same: search for words the notes would " +
  "contain (a name, a topic, a phrase).";

function textOf(result, isError = false) {
  assert.equal(result.isError, isError, JSON.stringify(result));
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, "text");
  return result.content[0].text;
}

async function exercise(db, models, version) {
  const transport = new VersionTransport(
    new StdioClientTransport({ command: server, args: ["serve", "--db", db, "--models", models], stderr: "pipe" }),
    version,
  );
  const client = new Client({ name: "vesk-sdk-test", version: "1.0.0" });
  await client.connect(transport);
  try {
    assert.equal(transport.answered, version ?? "2025-11-25");
    assert.deepEqual(client.getServerVersion(), { name: "vesk", version: "0.1.0" });
    assert.deepEqual(client.getServerCapabilities(), { tools: {} });
    assert.equal(client.getInstructions(), INSTRUCTIONS);
    await client.ping();

    const { tools, nextCursor } = await client.listTools();
    assert.equal(nextCursor, undefined);
    assert.deepEqual(tools, expectedTools);

    assert.equal(
      textOf(await client.callTool({ name: "list_projects", arguments: {} })),
      "2 project(s):\n- Alpha — Roadmap work (1 session(s), project id 1)\n- beta (0 session(s), project id 2)\n",
    );
    assert.equal(
      textOf(await client.callTool({ name: "list_sessions", arguments: { kind: "Meeting", limit: 1 } })),
      "1 session(s) (offset 0):\n- session_id 3 · meeting · 2026-03-04T15:00:00Z · (untitled)\n" +
        '  0 segment(s), 0 speaker(s) — ""\n\nUse get_transcript with a session_id to read one in full.',
    );
    assert.equal(
      textOf(await client.callTool({ name: "get_transcript", arguments: { session_id: 1 } })),
      "[00:00] Speaker 1: Welcome everyone to the planning sync.\n" +
        "[01:05] Speaker 2: The budget review moves to Thursday.\n" +
        "[121:05] Speaker 1: Let us wrap up the roadmap.",
    );
    assert.equal(
      textOf(await client.callTool({ name: "recent_meetings", arguments: { limit: 1 } })),
      "1 meeting(s), newest first:\n- session_id 3 · (untitled) · started 2026-03-04T15:00:00Z, ended " +
        "2026-03-04T15:10:00Z · 0 segment(s), 0 speaker(s)\n\nUse get_transcript with a session_id to read one in full.",
    );
    const hits = textOf(
      await client.callTool({ name: "search_knowledge", arguments: { query: " roadmap ", project: "alpha" } }),
    );
    assert.match(hits, /^\[1\] Planning sync \(meeting, 2026-03-02T10:00:00Z\) — session_id 1\n {4}\[121:05\] Speaker 1: /);
    assert.ok(
      hits.endsWith("\n\nUse get_transcript with a session_id for the full speaker-attributed transcript." + keywordsOnly(models)),
      hits,
    );
    // A question in plain words shares too few of its words with the notes.
    assert.equal(
      textOf(await client.callTool({ name: "search_knowledge", arguments: { query: "what did we decide about the budget" } })),
      'No results for "what did we decide about the budget". Try broader terms, or browse with list_sessions / ' +
        "recent_meetings." + keywordsOnly(models),
    );
    // An integer sent as a string of digits, as the MCP Inspector sends an optional one.
    assert.match(
      textOf(await client.callTool({ name: "recent_meetings", arguments: { limit: "1" } })),
      /^1 meeting\(s\), newest first:\n/,
    );
    assert.match(
      textOf(await client.callTool({ name: "search_knowledge", arguments: { query: "roadmap", limit: "2" } })),
      /^\[1\] Planning sync/,
    );
    // A query cut in the middle of a character: the SDK writes the half it keeps as a lone
    // surrogate escape ("\ud800"), which the server reads as U+FFFD. A query it could not
    // read went unanswered until the SDK's own timeout.
    const search = async (query) =>
      textOf(await client.callTool({ name: "search_knowledge", arguments: { query } }, undefined, { timeout: 20000 }));
    for (const query of ["roadmap \ud83d", "\ude00roadmap"]) {
      assert.match(await search(query), /^\[1\] Planning sync \(meeting, 2026-03-02T10:00:00Z\) — session_id 1\n/, query);
    }
    assert.equal(
      await search("zz\ud800"),
      "No results for \"zz\ufffd\". Try broader terms, or browse with list_sessions / recent_meetings." +
        keywordsOnly(models),
    );

    // Arguments that cannot be read are refused in words for a person.
    assert.equal(
      textOf(await client.callTool({ name: "get_transcript", arguments: {} }), true),
      "session_id is missing: it must be a whole number: the id of a session, as search_knowledge, list_sessions " +
        "and recent_meetings give them",
    );
    assert.equal(
      textOf(await client.callTool({ name: "recent_meetings", arguments: { limit: "two" } }), true),
      'limit must be a whole number: the most meetings to return, 1 to 100 (default 5), not the text "two"',
    );
    assert.equal(
      textOf(await client.callTool({ name: "search_knowledge", arguments: { query: "x", kind: "notes" } }), true),
      'invalid kind "notes" — use "meeting" or "dictation" (or omit the filter)',
    );
    await assert.rejects(
      client.callTool({ name: "List_projects", arguments: {} }),
      (error) => error instanceof McpError && error.code === ErrorCode.InvalidParams && /tool not found/.test(error.message),
    );
  } finally {
    await client.close();
  }
}

// The folder that holds the database given in its place: the answer names the file to pass.
async function folderGiven(folder, models) {
  const client = new Client({ name: "vesk-sdk-test", version: "1.0.0" });
  await client.connect(
    new StdioClientTransport({ command: server, args: ["serve", "--db", folder, "--models", models], stderr: "pipe" }),
  );
  try {
    await assert.rejects(
      client.callTool({ name: "list_projects", arguments: {} }),
      (error) =>
        error instanceof McpError &&
        error.message.includes(
          `the Vesk database path ${folder} is a folder: pass the database file inside it instead (--db ${join(folder, "vesk.sqlite")})`,
        ),
    );
  } finally {
    await client.close();
  }
}

// Words of languages written without spaces between them, found inside the clause the
// full-text index keeps as one token, and ranked with the rest.
async function languages(db, models) {
  const client = new Client({ name: "vesk-sdk-test", version: "1.0.0" });
  await client.connect(
    new StdioClientTransport({ command: server, args: ["serve", "--db", db, "--models", models], stderr: "pipe" }),
  );
  try {
    const search = async (query) => textOf(await client.callTool({ name: "search_knowledge", arguments: { query } }));
    const snippets = (text) => [...text.matchAll(/^ {4}\[00:00\] (.*)$/gm)].map((match) => match[1]);
    // The clause that is the word alone matches the index too, and comes first.
    assert.deepEqual(snippets(await search("预算")), ["预算。", "记得给财务部门发送预算表格。"]);
    assert.deepEqual(snippets(await search("财务部门")), ["记得给财务部门发送预算表格。"]);
    assert.deepEqual(snippets(await search("予算")), ["明日の会議で予算を確認します。"]);
    assert.deepEqual(snippets(await search("予算 確認")), ["明日の会議で予算を確認します。"]);
    assert.deepEqual(snippets(await search("budget")), ["The budget spreadsheet goes to finance."]);
    assert.match(await search("会計"), /^No results for "会計"\./);
  } finally {
    await client.close();
  }
}

const dir = mkdtempSync(join(tmpdir(), "vesk-mcp-sdk-"));
try {
  const db = join(dir, "vesk.sqlite");
  const models = join(dir, "models");
  execFileSync(fixtureWriter, [db]);
  for (const version of [undefined, "2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25"]) {
    await exercise(db, models, version);
    console.log(`protocol ${version ?? "(SDK default)"}: ok`);
  }
  await folderGiven(dir, models);
  console.log("a folder given for the database: ok");
  const languagesDb = join(dir, "languages.sqlite");
  execFileSync(fixtureWriter, ["--languages", languagesDb]);
  await languages(languagesDb, models);
  console.log("words of Mandarin and Japanese: ok");
} finally {
  rmSync(dir, { recursive: true, force: true });
}
