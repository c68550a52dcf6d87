// Preview only: the language is chosen before the string tables load.
localStorage.setItem("lang", "cn");
