// The local writer's settings, read from the environment. → { settings, problems }.
import os from 'node:os';

// SmolLM2 1.7B: the best instruction follower the model hub serves here (as safetensors, so it is
// converted once); see README.md for what was measured.
export const DEFAULT_MODEL = 'HuggingFaceTB/SmolLM2-1.7B-Instruct';

const LOOPBACK = new Set(['127.0.0.1', '::1', 'localhost']);

function whole(env, name, fallback, min, problems) {
  const raw = env[name];
  if (raw === undefined || raw === '') return fallback;
  const n = Number(raw);
  if (!Number.isInteger(n) || n < min) {
    problems.push(`${name} must be a whole number of at least ${min}, not: ${raw}`);
    return fallback;
  }
  return n;
}

export function readSettings(env) {
  const problems = [];
  const host = (env.LOCAL_WRITER_HOST || '127.0.0.1').trim();
  // Anyone who reaches the port may use the model; another address only when asked for twice.
  if (!LOOPBACK.has(host) && env.LOCAL_WRITER_ALLOW_REMOTE !== '1') {
    problems.push(`LOCAL_WRITER_HOST ${host} is not a loopback address; set LOCAL_WRITER_ALLOW_REMOTE=1 to listen there`);
  }
  const port = whole(env, 'LOCAL_WRITER_PORT', 8788, 0, problems);
  if (port > 65535) problems.push(`LOCAL_WRITER_PORT must be at most 65535, not: ${port}`);
  const settings = {
    host,
    port,
    modelPath: (env.LOCAL_WRITER_MODEL_PATH || '').trim(),
    modelRef: (env.LOCAL_WRITER_MODEL || '').trim() || DEFAULT_MODEL,
    contextSize: whole(env, 'LOCAL_WRITER_CONTEXT_SIZE', 8192, 512, problems),
    threads: whole(env, 'LOCAL_WRITER_THREADS', Math.min(4, os.availableParallelism()), 1, problems),
    // Requests waiting while one is written; one more is answered 503.
    queueLimit: whole(env, 'LOCAL_WRITER_QUEUE_LIMIT', 4, 0, problems),
    bodyLimitBytes: whole(env, 'LOCAL_WRITER_BODY_LIMIT_BYTES', 4 * 1024 * 1024, 1024, problems),
    timeoutMs: whole(env, 'LOCAL_WRITER_TIMEOUT_MS', 600000, 1, problems),
    // A request that sets no limit gets this one: a small model that loses its way would otherwise
    // write on until the context is full.
    maxTokens: whole(env, 'LOCAL_WRITER_MAX_TOKENS', 2048, 1, problems),
  };
  return { settings, problems };
}
