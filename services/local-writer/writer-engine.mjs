// The model behind the server, through node-llama-cpp on the CPU (its prebuilt binaries only;
// nothing is compiled). One context with one sequence: the queue lets one generation run at a
// time. The sequence keeps what it has read between requests, so a request that begins like the
// last one (the same system message and format template) reads only what differs.
import { DraftSequenceTokenPredictor, getLlama, InputLookupTokenPredictor, LlamaChat } from 'node-llama-cpp';
import { createEchoGuard } from './echo-guard.mjs';

function chatHistoryOf(messages) {
  const history = [];
  for (const m of messages) {
    if (m.role === 'assistant') history.push({ type: 'model', response: [m.text] });
    else history.push({ type: m.role, text: m.text });
  }
  history.push({ type: 'model', response: [] });
  return history;
}

const KV_TYPES = { q8_0: 'Q8_0', f16: 'F16' };

function contextOptions({ contextSize, threads, batchSize, flashAttention, kvCacheType }, models) {
  const kv = KV_TYPES[kvCacheType] || 'F16';
  return {
    contextSize: Math.min(contextSize, ...models.map((m) => m.trainContextSize)),
    threads,
    batchSize,
    flashAttention,
    experimentalKvCacheKeyType: kv,
    experimentalKvCacheValueType: kv,
  };
}

/**
 * options: { modelPath, contextSize, threads, batchSize (512), flashAttention (true), kvCacheType
 * ('q8_0' | 'f16'), repeatPenalty (1.1 over the last 64 tokens; 1: none), tokenPredictor ('none' |
 * 'input-lookup' | 'draft'), draftModelPath, dropPromptCopies (true) }.
 * An 8-bit key/value cache (which needs flash attention) halves the context's memory, so a
 * ten-minute visit's two transcripts fit in 8192 tokens within 3 GB with the default model.
 * The predictors guess the next tokens so the model checks several at once: input lookup from
 * the prompt itself (a note repeats the transcript's words), a draft model with the same tokenizer.
 * → { engine } or { error } when a model file cannot be loaded.
 */
export async function loadWriterEngine(options) {
  const { modelPath, tokenPredictor = 'none', draftModelPath } = options;
  const opts = { batchSize: 512, flashAttention: true, kvCacheType: 'q8_0', repeatPenalty: 1.1, dropPromptCopies: true, ...options };
  const repeatPenalty = opts.repeatPenalty > 1 ? { penalty: opts.repeatPenalty, lastTokens: 64 } : false;
  const owned = [];
  const release = async () => {
    for (const item of owned.reverse()) await item.dispose().catch(() => {});
  };
  let llama;
  let model;
  let context;
  let loading = modelPath;
  let predictor;
  let draftModel;
  try {
    llama = await getLlama({ gpu: false, build: 'never', logLevel: 'error' });
    owned.push(llama);
    model = await llama.loadModel({ modelPath });
    owned.push(model);
    if (tokenPredictor === 'draft') {
      loading = draftModelPath;
      draftModel = await llama.loadModel({ modelPath: draftModelPath });
      owned.push(draftModel);
      // Both read the same tokens, so the draft needs the same room.
      const draftContext = await draftModel.createContext(contextOptions(opts, [model, draftModel]));
      owned.push(draftContext);
      predictor = new DraftSequenceTokenPredictor(draftContext.getSequence(), { maxTokens: 8 });
      loading = modelPath;
    } else if (tokenPredictor === 'input-lookup') {
      predictor = new InputLookupTokenPredictor({ patternLength: { min: 2 }, predictionLength: { max: 6 } });
    }
    context = await model.createContext(contextOptions(opts, [model, draftModel].filter(Boolean)));
    owned.push(context);
  } catch (err) {
    await release();
    return { error: `the model file ${loading} could not be loaded: ${err.message}` };
  }
  const sequence = context.getSequence(predictor ? { tokenPredictor: predictor } : {});

  const engine = {
    contextSize: context.contextSize,

    /**
     * messages [{ role, text }]; maxTokens (null: what the context leaves); temperature (null: 0);
     * signal stops it; onText(chunk) receives the text as it comes.
     * → { text, promptTokens, reusedTokens, completionTokens, predictions, finishReason: 'stop' |
     * 'length', aborted } or { error }. reusedTokens: the prompt tokens an earlier request had read
     * already; predictions: { validated, refuted } tokens the predictor guessed.
     */
    async generate({ messages, maxTokens, temperature, signal, onText }) {
      const history = chatHistoryOf(messages);
      const chat = new LlamaChat({ contextSequence: sequence, autoDisposeSequence: false });
      try {
        const prompt = chat.chatWrapper.generateContextState({ chatHistory: history }).contextText;
        const promptTokens = prompt.tokenize(model.tokenizer);
        const room = context.contextSize - promptTokens.length;
        if (room < 16) return { error: `The messages take ${promptTokens.length} tokens; this writer's context holds ${context.contextSize}.`, tooLong: true };
        const reusedTokens = sequence.compareContextTokens(promptTokens).firstDifferentIndex;
        const before = { ...sequence.tokenPredictions };
        let completionTokens = 0;
        // The answer is what the echo guard lets through: a copy of the prompt is left out.
        const guard = opts.dropPromptCopies ? createEchoGuard(messages.map((m) => m.text)) : { push: (t) => t, end: () => '' };
        let text = '';
        const send = (piece) => {
          if (!piece) return;
          text += piece;
          onText?.(piece);
        };
        const result = await chat.generateResponse(history, {
          maxTokens: Math.min(maxTokens ?? room, room),
          temperature: temperature ?? 0,
          repeatPenalty,
          signal,
          stopOnAbortSignal: true,
          onToken: (tokens) => { completionTokens += tokens.length; },
          onTextChunk: (chunk) => send(guard.push(chunk)),
        });
        send(guard.end());
        const stop = result.metadata.stopReason;
        return {
          text,
          promptTokens: promptTokens.length,
          reusedTokens,
          completionTokens,
          predictions: {
            validated: sequence.tokenPredictions.validated - before.validated,
            refuted: sequence.tokenPredictions.refuted - before.refuted,
          },
          finishReason: stop === 'maxTokens' ? 'length' : 'stop',
          aborted: stop === 'abort' || Boolean(signal?.aborted),
        };
      } catch (err) {
        if (signal?.aborted) return { text: '', promptTokens: 0, reusedTokens: 0, completionTokens: 0, finishReason: 'stop', aborted: true };
        return { error: err.message };
      } finally {
        chat.dispose({ disposeSequence: false });
      }
    },

    async dispose() {
      await release();
    },
  };
  return { engine };
}
