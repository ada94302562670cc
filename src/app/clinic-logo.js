// The header logo: the clinic's image, else the application's own logo, else the glyph.
import { byId } from '../core/frame/dom.js';
import { getPageSetting } from '../core/settings.js';
import { resolveClinicLogoSrc, DEFAULT_APP_LOGO } from './clinic-logo-src.js';

// Counts logo changes, so that only the latest one handles its image's load failure.
let logoChanges = 0;

function appLogo() {
  return getPageSetting('DEFAULT_APP_LOGO') || DEFAULT_APP_LOGO;
}

function showGlyph(img, glyph) {
  img.classList.add('hidden');
  if (glyph) {
    glyph.textContent = '⚕';
    glyph.classList.remove('hidden');
  }
}

export function applyClinicLogo(clinic) {
  const img = byId('clinicLogoImg');
  const glyph = byId('clinicLogoFallback');
  if (!img) return;
  // A later call wins over the error handling of an earlier image still loading.
  const mine = ++logoChanges;
  const fallback = appLogo();
  const src = resolveClinicLogoSrc(clinic, fallback);
  let onAppLogo = src === fallback;
  img.onerror = () => {
    if (mine !== logoChanges) return;
    if (!onAppLogo) {
      onAppLogo = true;
      img.src = fallback;
      return;
    }
    showGlyph(img, glyph);
  };
  img.src = src;
  img.classList.remove('hidden');
  if (glyph) glyph.classList.add('hidden');
}
