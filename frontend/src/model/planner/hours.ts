// The hour from which the day's wind-down is offered.
export const WIND_DOWN_HOUR = 15;
