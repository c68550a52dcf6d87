// Local storage that degrades to no storage when the browser refuses it.

export interface GuardedStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
  clear(): void;
}

function makeGuardedLocalStorage(): GuardedStorage {
  let warned = false;
  const storage = (): Storage | null => {
    try {
      return typeof localStorage === "undefined" ? null : localStorage;
    } catch {
      return null;
    }
  };
  const fail = (what: string) => {
    if (warned) return;
    warned = true;
    console.warn(`${what}, but localStorage is not available.`);
  };
  return {
    getItem(key) {
      try {
        const ls = storage();
        if (!ls) throw new Error("unavailable");
        return ls.getItem(key);
      } catch {
        fail(`Attempted to get item "${key}" from localStorage`);
        return null;
      }
    },
    setItem(key, value) {
      try {
        const ls = storage();
        if (!ls) throw new Error("unavailable");
        ls.setItem(key, value);
      } catch {
        fail(`Attempted to set item "${key}" in localStorage`);
      }
    },
    removeItem(key) {
      try {
        const ls = storage();
        if (!ls) throw new Error("unavailable");
        ls.removeItem(key);
      } catch {
        fail(`Attempted to remove item "${key}" from localStorage`);
      }
    },
    clear() {
      try {
        const ls = storage();
        if (!ls) throw new Error("unavailable");
        ls.clear();
      } catch {
        fail("Attempted to clear localStorage");
      }
    },
  };
}

export const guardedLocalStorage: GuardedStorage = makeGuardedLocalStorage();
