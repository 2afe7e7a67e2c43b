import { act } from "@testing-library/react";

/** Lets pending bridge answers and the React updates they cause run, without moving any clock. */
export const settle = () => act(async () => {});
