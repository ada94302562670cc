// Boot sequence placeholder; the page frame replaces it.
