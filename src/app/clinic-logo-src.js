// Which image the header shows for a clinic. Pure.

export const DEFAULT_APP_LOGO = 'logo.png';

const ADDRESS_PREFIXES = ['data:', 'http:', 'https:', '/', './', '../'];

// The clinic's `image` is an address (data:, http(s):, or a path starting with "/", "./", "../")
// or else bare base64 of a PNG. The application's own logo is always an address, even though
// "logo.png" carries none of those prefixes.
export function resolveClinicLogoSrc(clinic, defaultLogo = DEFAULT_APP_LOGO) {
  const image = clinic && typeof clinic.image === 'string' ? clinic.image.trim() : '';
  if (!image) return defaultLogo;
  const lower = image.toLowerCase();
  return ADDRESS_PREFIXES.some((p) => lower.startsWith(p)) ? image : `data:image/png;base64,${image}`;
}
