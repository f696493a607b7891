// Reference answers from Node's URL and URLSearchParams for the differential URL test.
// Usage: node url_oracle.mjs url|form CORPUS. The corpus holds one JSON string per line; lines
// starting with "#" and blank lines are skipped. Prints one JSON object per input line, in order.
import { readFileSync } from 'node:fs';

const [mode, corpus] = process.argv.slice(2);
const inputs = readFileSync(corpus, 'utf8')
  .split('\n')
  .filter((line) => line.trim() !== '' && !line.startsWith('#'))
  .map((line) => JSON.parse(line));

function urlAnswer(input) {
  let u;
  try {
    u = new URL(input);
  } catch {
    return { input, ok: false };
  }
  return {
    input,
    ok: true,
    href: u.href,
    protocol: u.protocol,
    hostname: u.hostname,
    port: u.port,
    pathname: u.pathname,
    search: u.search,
    hash: u.hash,
    origin: u.origin,
  };
}

function formAnswer(input) {
  return { input, pairs: [...new URLSearchParams(input)] };
}

const answer = mode === 'form' ? formAnswer : urlAnswer;
for (const input of inputs) process.stdout.write(JSON.stringify(answer(input)) + '\n');
