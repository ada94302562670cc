// The local writer's settings, read from the environment. → { settings, problems }.
import os from 'node:os';

// SmolLM2 1.7B: the best instruction follower the model hub serves here (as safetensors, so it is
// converted once); see README.md for what was measured.
export const DEFAULT_MODEL = 'HuggingFaceTB/SmolLM2-1.7B-Instruct';

const LOOPBACK = new Set(['127.0.0.1', '::1', 'localhost']);

// The draft model for speculative decoding: the smallest of the same tokenizer family.
export const DEFAULT_DRAFT_MODEL = 'HuggingFaceTB/SmolLM2-135M-Instruct';
export const TOKEN_PREDICTORS = ['none', 'input-lookup', 'draft'];
export const CONVERSION_TYPES = ['q8_0', 'q4_0'];
export const KV_CACHE_TYPES = ['q8_0', 'f16'];

function decimal(env, name, fallback, min, max, problems) {
  const raw = env[name];
  if (raw === undefined || raw === '') return fallback;
  const n = Number(raw);
  if (!Number.isFinite(n) || n < min || n > max) {
    problems.push(`${name} must be a number from ${min} to ${max}, not: ${raw}`);
    return fallback;
  }
  return n;
}

function oneOf(env, name, choices, fallback, problems) {
  const raw = (env[name] || '').trim().toLowerCase();
  if (!raw) return fallback;
  if (!choices.includes(raw)) {
    problems.push(`${name} must be one of ${choices.join(', ')}, not: ${env[name]}`);
    return fallback;
  }
  return raw;
}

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
    // The type a safetensors checkpoint is converted to.
    quantization: oneOf(env, 'LOCAL_WRITER_QUANTIZATION', CONVERSION_TYPES, 'q8_0', problems),
    tokenPredictor: oneOf(env, 'LOCAL_WRITER_TOKEN_PREDICTOR', TOKEN_PREDICTORS, 'none', problems),
    draftModelRef: (env.LOCAL_WRITER_DRAFT_MODEL || '').trim() || DEFAULT_DRAFT_MODEL,
    batchSize: whole(env, 'LOCAL_WRITER_BATCH_SIZE', 512, 16, problems),
    flashAttention: oneOf(env, 'LOCAL_WRITER_FLASH_ATTENTION', ['1', '0'], '1', problems) === '1',
    // Small models repeat themselves when decoding greedily; a mild penalty keeps notes moving
    // (1 turns it off).
    repeatPenalty: decimal(env, 'LOCAL_WRITER_REPEAT_PENALTY', 1.1, 1, 2, problems),
    // A passage a message holds twice word for word is read once (see repeated-lines.mjs).
    collapseRepeats: oneOf(env, 'LOCAL_WRITER_COLLAPSE_REPEATS', ['1', '0'], '1', problems) === '1',
    // A copy of the prompt in an answer is left out (see echo-guard.mjs); "keep" passes answers
    // as the model wrote them.
    dropPromptCopies: oneOf(env, 'LOCAL_WRITER_PROMPT_COPIES', ['drop', 'keep'], 'drop', problems) === 'drop',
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
  // An 8-bit key/value cache works only with flash attention.
  settings.kvCacheType = oneOf(env, 'LOCAL_WRITER_KV_CACHE_TYPE', KV_CACHE_TYPES, settings.flashAttention ? 'q8_0' : 'f16', problems);
  if (settings.kvCacheType === 'q8_0' && !settings.flashAttention) {
    problems.push('LOCAL_WRITER_KV_CACHE_TYPE q8_0 needs LOCAL_WRITER_FLASH_ATTENTION=1');
  }
  return { settings, problems };
}
