// The model behind the server, through node-llama-cpp on the CPU (its prebuilt binaries only;
// nothing is compiled). One context with one sequence: the queue lets one generation run at a
// time, and each starts from an empty sequence.
import { getLlama, LlamaChat } from 'node-llama-cpp';

// Small models repeat themselves when decoding greedily; a mild penalty keeps notes moving.
const REPEAT_PENALTY = { penalty: 1.1, lastTokens: 64 };

function chatHistoryOf(messages) {
  const history = [];
  for (const m of messages) {
    if (m.role === 'assistant') history.push({ type: 'model', response: [m.text] });
    else history.push({ type: m.role, text: m.text });
  }
  history.push({ type: 'model', response: [] });
  return history;
}

/** → { engine } or { error } when the model file cannot be loaded. */
export async function loadWriterEngine({ modelPath, contextSize, threads }) {
  let llama;
  let model;
  let context;
  try {
    llama = await getLlama({ gpu: false, build: 'never', logLevel: 'error' });
    model = await llama.loadModel({ modelPath });
    // An 8-bit key/value cache (which needs flash attention) halves the context's memory, so a
    // ten-minute visit's two transcripts fit in 8192 tokens within 3 GB with the default model.
    context = await model.createContext({
      contextSize: Math.min(contextSize, model.trainContextSize), threads,
      flashAttention: true, experimentalKvCacheKeyType: 'Q8_0', experimentalKvCacheValueType: 'Q8_0',
    });
  } catch (err) {
    await model?.dispose().catch(() => {});
    await llama?.dispose().catch(() => {});
    return { error: `the model file ${modelPath} could not be loaded: ${err.message}` };
  }
  const sequence = context.getSequence();

  const engine = {
    contextSize: context.contextSize,

    /**
     * messages [{ role, text }]; maxTokens (null: what the context leaves); temperature (null: 0);
     * signal stops it; onText(chunk) receives the text as it comes.
     * → { text, promptTokens, completionTokens, finishReason: 'stop' | 'length', aborted } or { error }.
     */
    async generate({ messages, maxTokens, temperature, signal, onText }) {
      const history = chatHistoryOf(messages);
      const chat = new LlamaChat({ contextSequence: sequence, autoDisposeSequence: false });
      try {
        await sequence.clearHistory();
        const prompt = chat.chatWrapper.generateContextState({ chatHistory: history }).contextText;
        const promptTokens = prompt.tokenize(model.tokenizer).length;
        const room = context.contextSize - promptTokens;
        if (room < 16) return { error: `The messages take ${promptTokens} tokens; this writer's context holds ${context.contextSize}.`, tooLong: true };
        let completionTokens = 0;
        const result = await chat.generateResponse(history, {
          maxTokens: Math.min(maxTokens ?? room, room),
          temperature: temperature ?? 0,
          repeatPenalty: REPEAT_PENALTY,
          signal,
          stopOnAbortSignal: true,
          onToken: (tokens) => { completionTokens += tokens.length; },
          onTextChunk: (text) => onText?.(text),
        });
        const stop = result.metadata.stopReason;
        return {
          text: result.response,
          promptTokens,
          completionTokens,
          finishReason: stop === 'maxTokens' ? 'length' : 'stop',
          aborted: stop === 'abort' || Boolean(signal?.aborted),
        };
      } catch (err) {
        if (signal?.aborted) return { text: '', promptTokens: 0, completionTokens: 0, finishReason: 'stop', aborted: true };
        return { error: err.message };
      } finally {
        chat.dispose({ disposeSequence: false });
      }
    },

    async dispose() {
      await context.dispose();
      await model.dispose();
      await llama.dispose();
    },
  };
  return { engine };
}
