// Document ids of the cloud store. Pure: no DOM, no SDK.

const text = (v) => (v === null || v === undefined ? '' : String(v)).trim();

// "na" stands in for an empty part so that per-clinic and per-user ids never collapse to "_".
export const naPart = (v) => text(v) || 'na';

// Patient ids: a version-4 UUID where the platform offers one, otherwise time plus random hex.
export function generateId(cryptoImpl = globalThis.crypto, now = Date.now(), random = Math.random) {
  if (cryptoImpl && typeof cryptoImpl.randomUUID === 'function') {
    try {
      return cryptoImpl.randomUUID();
    } catch {
      // not available in this context (e.g. an insecure origin); fall through
    }
  }
  return `p_${now}_${random().toString(16).slice(2)}`;
}

// Recording and report ids: `<ms>_<n>` with n a random whole number from 0 to 999999.
export function generateTimeId(now = Date.now(), random = Math.random) {
  return `${now}_${Math.floor(random() * 1_000_000)}`;
}

export const clinicPermissionsDocId = (clinicId) => naPart(clinicId);
export const clinicApiUsageDocId = (clinicId) => text(clinicId);
export const userApiUsageDocId = (clinicId, userId) => `${naPart(clinicId)}_${naPart(userId)}`;
export const wordReplacementsDocId = (clinicId, userId) => `${naPart(clinicId)}_${naPart(userId)}`;
export const reportPromptDocId = (clinicId, key) => `${text(clinicId)}_${text(key)}`;
