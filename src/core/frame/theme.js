// Dark and light themes: the body's data-theme picks the token set; the choice is remembered.
import { byId } from './dom.js';

export const THEME_STORAGE_KEY = 'tarn_theme_mode_v1';

let themeMode = 'dark';

/** "light" or "dark" from any stored text (trimmed, lower-cased; anything else is dark). */
export function parseThemeMode(value) {
  const v = value == null ? '' : String(value).trim().toLowerCase();
  return v === 'light' ? 'light' : 'dark';
}

export function getThemeMode() {
  return themeMode;
}

export function applyTheme(mode) {
  themeMode = mode === 'light' ? 'light' : 'dark';
  if (typeof document !== 'undefined' && document.body) document.body.setAttribute('data-theme', themeMode);
  try { localStorage.setItem(THEME_STORAGE_KEY, themeMode); } catch { /* not remembered then */ }
  const status = byId('themeStatusText');
  if (status) status.textContent = `Current theme: ${themeMode === 'light' ? 'Light' : 'Dark'}`;
  const dark = byId('themeDarkBtn');
  const light = byId('themeLightBtn');
  for (const [btn, active] of [[dark, themeMode === 'dark'], [light, themeMode === 'light']]) {
    if (!btn) continue;
    btn.classList.toggle('btn-indigo', active);
    btn.classList.toggle('btn-secondary', !active);
  }
}

export function loadThemeFromLocal() {
  try {
    return parseThemeMode(localStorage.getItem(THEME_STORAGE_KEY));
  } catch {
    return 'dark';
  }
}

/** Wires the theme panel's two buttons. */
export function wireThemePanel() {
  byId('themeDarkBtn')?.addEventListener('click', () => applyTheme('dark'));
  byId('themeLightBtn')?.addEventListener('click', () => applyTheme('light'));
}
