export const name = "with space";
