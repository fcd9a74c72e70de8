// The interface texts of both languages, and the language lists.
export const uiTexts = { en: {}, tr: {} };
export const languageOptions = [];
export const uiLanguages = [];
